#pragma once

#include <cstdio>
#include <string_view>

// vantrel-scan's standard output is where a list is saved (> list.json), and
// the next visit reads it back with --new-since: a list that did not reach it
// in full must never pass for a saved one. Every write is checked, and so is
// the last flush and close, where a full disk is often only found out.
class StandardStreams {
 public:
  struct Kept {
    int error = 0;                 // errno when a closed descriptor could not be filled
    bool outputWasClosed = false;  // descriptor 1 was closed when the program started
  };

  // Fills each closed descriptor of 0, 1 and 2 with /dev/null opened read-only.
  // Left closed, the number goes to the next file or socket the program opens,
  // and what is written to the stream lands there (in the vendor table, on the
  // network). Read-only, a write to a closed standard output still fails as it
  // would have. Called first thing in main, before any thread exists.
  static Kept KeepPlaces();

  // Writes all of text to stream and flushes it: 0, or the errno of the failure.
  static int Write(std::FILE* stream, std::string_view text);
  // Closes stream: 0, or the errno of the failure (a network or quota-limited
  // file system may tell only then that the data did not fit). The stream is
  // gone afterwards either way.
  static int Close(std::FILE* stream);
};
