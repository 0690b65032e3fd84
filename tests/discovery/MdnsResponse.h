#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A multicast DNS response built as a responder writes one: the questions it
// repeats, then its records, every name compressed against the names written
// before it. For tests and fuzz seeds; hostile variants are cut from its bytes.
class MdnsResponse {
 public:
  using Bytes = std::vector<std::uint8_t>;

  MdnsResponse& Question(const std::string& name);
  MdnsResponse& Ptr(const std::string& owner, const std::string& target);
  MdnsResponse& Srv(const std::string& owner, std::uint16_t port, const std::string& host);
  MdnsResponse& Txt(const std::string& owner, const std::vector<std::string>& texts);
  MdnsResponse& A(const std::string& owner, const std::string& address);
  MdnsResponse& Aaaa(const std::string& owner, const std::string& address);
  // A record with data as given (its names uncompressed, if any).
  MdnsResponse& Raw(const std::string& owner, std::uint16_t type, const Bytes& data, std::uint16_t klass = 1);
  // Every record in the answer section, or spread over the three (the first
  // answers, the second is authority, the rest additional).
  Bytes Build(bool spread = false) const;

  static void Put16(Bytes& out, std::uint16_t value);
  // name in wire form, no compression.
  static Bytes Name(const std::string& name);

 private:
  struct Entry {
    std::string owner;
    std::uint16_t type;
    std::uint16_t klass;
    Bytes data;            // data, or what precedes the name in it
    std::string dataName;  // a name ending the data, compressed
  };
  void PutName(Bytes& out, const std::string& name, std::map<std::string, std::size_t>& written) const;

  std::vector<std::string> questions_;
  std::vector<Entry> entries_;
};
