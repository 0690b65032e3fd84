/*
 * Builds DNS response messages byte by byte and checks what DnsAnswer::FirstA and FirstPtr pick
 * out of them, including from truncated, lying or looping messages. Response lays out a 12-byte
 * header, one question and answers whose owner names point back to the question. PutName, Label,
 * Pointer and Cat supply answer data in plain or compressed form, and kData gives the offset where
 * a lone answer's data begins, so pointers can aim at exact places.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/DnsAnswer.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// Writes v big-endian, high byte first, as DNS stores 16-bit fields.
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Each label gets a length byte and the name ends with a zero byte: "ab.c" becomes 2 a b 1 c 0. An
// empty string yields the single 0 of the root name.
void PutName(Bytes& b, const std::string& dotted) {
  std::size_t start = 0;
  while (start < dotted.size()) {
    const std::size_t dot = dotted.find('.', start);
    const std::string label = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    b.push_back(static_cast<std::uint8_t>(label.size()));
    b.insert(b.end(), label.begin(), label.end());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  b.push_back(0);
}

struct Record {
  std::uint16_t type;
  Bytes data;
  // Defaults to 1, class IN; a test passes 3 to make a CH record.
  std::uint16_t klass = 1;
};

// A response to "name IN A" with the given answers, each owned by a
// compression pointer to the question's name.
Bytes Response(const std::string& name, const std::vector<Record>& answers, std::uint8_t rcode = 0) {
  Bytes m;
  Put16(m, 0x1234);
  // 0x81 marks the message as a response with recursion desired, and the next byte sets recursion
  // available with the rcode in its low bits.
  m.push_back(0x81);
  m.push_back(static_cast<std::uint8_t>(0x80 | rcode));
  Put16(m, 1);
  Put16(m, static_cast<std::uint16_t>(answers.size()));
  Put16(m, 0);
  Put16(m, 0);
  PutName(m, name);
  Put16(m, 1);
  Put16(m, 1);
  for (const Record& r : answers) {
    // 0xC0 0x0C is a compression pointer to offset 12, where the question's name starts just after
    // the header.
    m.push_back(0xC0);
    m.push_back(12);
    Put16(m, r.type);
    Put16(m, r.klass);
    // The TTL is the 32-bit value 60, written as two 16-bit halves.
    Put16(m, 0);
    Put16(m, 60);
    Put16(m, static_cast<std::uint16_t>(r.data.size()));
    m.insert(m.end(), r.data.begin(), r.data.end());
  }
  return m;
}

Bytes NameData(const std::string& name) {
  Bytes b;
  PutName(b, name);
  return b;
}

// inet_addr yields the address in network byte order, the form FirstA is compared against.
std::uint32_t A(const char* dotted) { return ::inet_addr(dotted); }

TEST(DnsAnswer, GivesTheFirstARecord) {
  EXPECT_EQ(DnsAnswer::FirstA(Response("cam1.lab.example", {{1, {10, 77, 0, 10}}})), A("10.77.0.10"));
  EXPECT_EQ(DnsAnswer::FirstA(Response("two.lab.example", {{1, {10, 0, 0, 1}}, {1, {10, 0, 0, 2}}})), A("10.0.0.1"));
}

TEST(DnsAnswer, ACnameChainGivesTheAddressNotTheAliasBytes) {
  const Bytes m = Response("www.lab.example",
                           {{5, NameData("web.lab.example")}, {5, NameData("cam1.lab.example")}, {1, {10, 77, 0, 10}}});
  EXPECT_EQ(DnsAnswer::FirstA(m), A("10.77.0.10"));
}

TEST(DnsAnswer, NoAddressWithoutAnARecordOrFromABrokenMessage) {
  EXPECT_FALSE(DnsAnswer::FirstA(Response("none.lab.example", {})).has_value());
  EXPECT_FALSE(DnsAnswer::FirstA(Response("alias.lab.example", {{5, NameData("gone.lab.example")}})).has_value());
  EXPECT_FALSE(DnsAnswer::FirstA(Response("x.lab.example", {{1, {10, 0, 0, 1}}}, 3)).has_value());  // NXDOMAIN
  EXPECT_FALSE(DnsAnswer::FirstA(Response("odd.lab.example", {{1, {10, 0, 0}}})).has_value());      // 3-byte "A"

  const Bytes whole = Response("cam1.lab.example", {{5, NameData("web.lab.example")}, {1, {10, 77, 0, 10}}});
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(DnsAnswer::FirstA(cut).has_value()) << n << " bytes";
  }
  Bytes lying = whole;
  // Byte 7 is the low byte of the answer count, yet the A record present is still found.
  lying[7] = 40;  // claims 40 answers
  EXPECT_EQ(DnsAnswer::FirstA(lying), A("10.77.0.10"));
  Bytes badLabel = whole;
  // Byte 12 is the question name's first length byte; its top bits 10 are neither a length (00)
  // nor a pointer (11).
  badLabel[12] = 0x80;  // neither a length nor a pointer
  EXPECT_FALSE(DnsAnswer::FirstA(badLabel).has_value());
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Label(const std::string& text) {
  Bytes b{static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// The top two bits set mark a pointer, and the 14-bit offset is split over both bytes: Pointer(14)
// gives C0 0E.
Bytes Pointer(std::size_t to) { return {static_cast<std::uint8_t>(0xC0 | to >> 8), static_cast<std::uint8_t>(to)}; }

// DNS record type 12 is PTR.
constexpr std::uint16_t kPtr = 12;
const std::string kQuestion = "x.lab.example";  // "lab" at offset 14
// Where the data of a lone answer to kQuestion starts.
const std::size_t kData = Response(kQuestion, {{kPtr, {}}}).size();

TEST(DnsAnswer, GivesTheFirstPtrNameFollowingCompressionWithBounds) {
  struct Case {
    const char* name;
    Bytes message;
    std::optional<std::string> ptr;
  };
  const std::string l63(63, 'a'), l61(61, 'b');
  // With kData at 43 (12 header bytes, 15 bytes of name, 4 of type and class, 12 of answer
  // header), the first answer's data starts at 43 and a second answer's data starts 14 bytes after
  // a 2-byte first answer.
  const Case cases[] = {
      {"plain", Response(kQuestion, {{kPtr, NameData("cam1.lab.example")}}), "cam1.lab.example"},
      {"compressed", Response(kQuestion, {{kPtr, Cat(Label("cam1"), Pointer(14))}}), "cam1.lab.example"},
      {"after a CNAME, compressed into it",
       Response(kQuestion, {{5, NameData("web.lab.example")}, {kPtr, Cat(Label("cam2"), Pointer(kData + 4))}}),
       "cam2.lab.example"},
      {"class CH skipped", Response(kQuestion, {{kPtr, NameData("chaos"), 3}, {kPtr, NameData("in.lab.example")}}),
       "in.lab.example"},
      {"255 bytes on the wire", Response(kQuestion, {{kPtr, NameData(l63 + "." + l63 + "." + l63 + "." + l61)}}),
       l63 + "." + l63 + "." + l63 + "." + l61},
      {"256 bytes on the wire", Response(kQuestion, {{kPtr, NameData(l63 + "." + l63 + "." + l63 + "." + l61 + "b")}}),
       std::nullopt},
      {"label of 64", Response(kQuestion, {{kPtr, NameData(std::string(64, 'a'))}}), std::nullopt},
      {"pointer to itself", Response(kQuestion, {{kPtr, Pointer(kData)}}), std::nullopt},
      {"pointer back to its own label", Response(kQuestion, {{kPtr, Cat(Label("a"), Pointer(kData))}}), std::nullopt},
      {"two pointers to each other",
       Response(kQuestion, {{5, Pointer(kData + 14)}, {kPtr, Pointer(kData)}}), std::nullopt},
      {"forward pointer", Response(kQuestion, {{kPtr, Cat(Pointer(kData + 2), NameData("a.b"))}}), std::nullopt},
      {"pointer out of the message", Response(kQuestion, {{kPtr, Pointer(0x3FFF)}}), std::nullopt},
      {"name longer than its data", [] {
         Bytes m = Response(kQuestion, {{kPtr, NameData("cam1.lab.example")}});
         // kData - 1 is the low byte of the answer's data length, so it now claims 5 bytes while
         // the name takes 18.
         m[kData - 1] = 5;
         return m;
       }(), std::nullopt},
      {"root name", Response(kQuestion, {{kPtr, {0}}}), std::nullopt},
      {"NXDOMAIN", Response(kQuestion, {{kPtr, NameData("cam1.lab.example")}}, 3), std::nullopt},
      {"no PTR", Response(kQuestion, {{1, {10, 0, 0, 1}}}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DnsAnswer::FirstPtr(c.message), c.ptr) << c.name;
  }
}

TEST(DnsAnswer, APtrAnswerCutShortGivesNothing) {
  const Bytes whole =
      Response(kQuestion, {{5, NameData("web.lab.example")}, {kPtr, Cat(Label("cam2"), Pointer(kData + 4))}});
  ASSERT_EQ(DnsAnswer::FirstPtr(whole), "cam2.lab.example");
  // Every prefix shorter than the whole message, down to zero bytes, must give no name.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(DnsAnswer::FirstPtr(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))).has_value())
        << n << " bytes";
  }
}
}  // namespace
