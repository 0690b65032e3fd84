/*
 * Checks DnsSdMessage in two directions: Query builds a request that holds only questions from
 * service names, and Parse turns a response's bytes into Records or refuses the whole message with
 * nullopt. Valid answers come from MdnsResponse's builder. Hostile ones are put together by hand
 * from Message, Fixed, PtrRecord and Pointer, so each byte offset is known. Each expected outcome
 * tells apart a refused message from a readable message in which bad records are skipped.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MdnsResponse.h"
#include "discovery/DnsSdMessage.h"

namespace {
using Bytes = MdnsResponse::Bytes;
using Record = DnsSdMessage::Record;
using Records = std::vector<Record>;

// Size of the fixed DNS header: ID, flags and four 16-bit counts of 2 bytes each. Every offset the
// compression pointers below aim at is counted from the message start, so that start is here.
constexpr std::size_t kHeader = 12;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A compression pointer: the top two bits set, then a 14-bit offset split over two bytes.
// Pointer(12) gives {0xC0, 0x0C}, and Pointer(0x3FFF) gives {0xFF, 0xFF}, the farthest offset a
// pointer can name.
Bytes Pointer(std::size_t to) { return {static_cast<std::uint8_t>(0xC0 | to >> 8), static_cast<std::uint8_t>(to)}; }

// A response header claiming these counts, then body as it is.
Bytes Message(std::uint16_t questions, std::uint16_t records, const Bytes& body) {
  // Flags 0x8400 set the response bit and the authoritative bit, with opcode 0 and no error code.
  // The record count goes into the answer field and the last two counts stay zero, so every record
  // given here is read as an answer.
  Bytes m;
  MdnsResponse::Put16(m, 0);
  MdnsResponse::Put16(m, 0x8400);
  MdnsResponse::Put16(m, questions);
  MdnsResponse::Put16(m, records);
  MdnsResponse::Put16(m, 0);
  MdnsResponse::Put16(m, 0);
  return Cat(m, body);
}

// A record's fixed part after its name: type, class IN, TTL, data length.
Bytes Fixed(std::uint16_t type, std::size_t length) {
  // The TTL is written as two 16-bit halves, 0 then 120, so it is 120 seconds. The length is cut
  // to 16 bits. The part is 10 bytes in all, which is what kPtrData adds after the owner name.
  Bytes b;
  MdnsResponse::Put16(b, type);
  MdnsResponse::Put16(b, 1);
  MdnsResponse::Put16(b, 0);
  MdnsResponse::Put16(b, 120);
  MdnsResponse::Put16(b, static_cast<std::uint16_t>(length));
  return b;
}

// A PTR record for _http._tcp.local as the first thing after the header, its
// data as given: the data starts at kPtrData.
const Bytes kOwner = MdnsResponse::Name("_http._tcp.local");
// Offset of a PtrRecord's data when it follows the header directly: 12 header bytes, then the
// owner name, then the 10 fixed bytes. So Pointer(kPtrData) aims at the record's own data.
const std::size_t kPtrData = kHeader + kOwner.size() + 10;
Bytes PtrRecord(const Bytes& data) { return Cat(Cat(kOwner, Fixed(12, data.size())), data); }

Record Ptr(const std::string& owner, const std::string& target) {
  Record r;
  r.name = owner;
  r.type = DnsSdMessage::kTypePtr;
  r.target = target;
  return r;
}

// A camera's answer to a browse for _http._tcp: the instance, its service,
// its TXT keys, its addresses.
MdnsResponse Camera() {
  MdnsResponse m;
  m.Question("_http._tcp.local")
      .Ptr("_http._tcp.local", "Front door VX-200._http._tcp.local")
      .Srv("Front door VX-200._http._tcp.local", 80, "vx200-00408c1a2b3c.local")
      .Txt("Front door VX-200._http._tcp.local", {"path=/index.html", "model=VX-200", "sn=00408C1A2B3C"})
      .A("vx200-00408c1a2b3c.local", "169.254.12.34")
      .Aaaa("vx200-00408c1a2b3c.local", "fe80::240:8cff:fe1a:2b3c");
  return m;
}

// The records Parse must return for Camera(), in the order they were added; the question yields no
// record.
Records CameraRecords() {
  Record srv;
  srv.name = "Front door VX-200._http._tcp.local";
  srv.type = DnsSdMessage::kTypeSrv;
  srv.target = "vx200-00408c1a2b3c.local";
  srv.port = 80;
  Record txt;
  txt.name = srv.name;
  txt.type = DnsSdMessage::kTypeTxt;
  txt.texts = {"path=/index.html", "model=VX-200", "sn=00408C1A2B3C"};
  Record a;
  a.name = srv.target;
  a.type = DnsSdMessage::kTypeA;
  a.a = Ipv4Address(169, 254, 12, 34);
  Record aaaa;
  aaaa.name = srv.target;
  aaaa.type = DnsSdMessage::kTypeAaaa;
  aaaa.aaaa = Ipv6Address::Parse("fe80::240:8cff:fe1a:2b3c");
  return {Ptr("_http._tcp.local", srv.name), srv, txt, a, aaaa};
}

TEST(DnsSdMessage, AQueryAsksForEachNameAUnicastPtr) {
  const std::string_view names[] = {"_http._tcp.local", "", "a..b", std::string_view("x\0y", 3), "_rtsp._tcp.local"};
  // The empty name and "a..b", which has an empty middle label, are left out, so three questions
  // remain. Each is asked as type 12 (PTR) with class 0x8001, which is IN with the top bit set to
  // ask for a unicast reply.
  const Bytes query = DnsSdMessage::Query(names);
  // "x\0y" is one label holding a zero byte: written as it is.
  Bytes expected = {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};
  for (const Bytes& name :
       {MdnsResponse::Name("_http._tcp.local"), Bytes{3, 'x', 0, 'y', 0}, MdnsResponse::Name("_rtsp._tcp.local")}) {
    expected = Cat(Cat(expected, name), Bytes{0, 12, 0x80, 1});
  }
  EXPECT_EQ(query, expected);
  // A 64-byte label is over the 63-byte label limit, so the only name is dropped and the query is
  // a bare header with zero questions.
  const std::string label64(64, 'a');
  const std::string_view tooLong[] = {label64};
  EXPECT_EQ(DnsSdMessage::Query(tooLong), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DnsSdMessage, ReadsACamerasAnswerWhereverItsRecordsLie) {
  // Both forms that Build produces must give the same records.
  EXPECT_EQ(DnsSdMessage::Parse(Camera().Build()), CameraRecords());
  EXPECT_EQ(DnsSdMessage::Parse(Camera().Build(true)), CameraRecords());
  // Compressed as responders send it: the PTR's owner points at the question.
  const Bytes compressed = Camera().Build();
  // The PTR's owner starts after the header, the question's name and that question's 4 bytes of
  // type and class. It must be two bytes pointing back to offset 12, where the question's name
  // begins.
  const std::size_t owner = kHeader + kOwner.size() + 4;
  EXPECT_EQ(Bytes(compressed.begin() + owner, compressed.begin() + owner + 2), Pointer(kHeader));
}

TEST(DnsSdMessage, ReadsWhatHostileBytesAllowAndNoMore) {
  // Labels of 63 and 62 bytes build names at the 255-byte wire limit. Three 63-byte labels with
  // their length bytes take 192, a 62-byte label takes 63 more and the root byte 1, giving 256,
  // which is refused. With a 61-byte last label the total is 255, which is read.
  const std::string l63(63, 'a'), l62(62, 'b');
  Records sixtyFour;
  MdnsResponse many;
  // Seventy PTR records are built, and Parse is expected to keep only the first 64.
  for (int i = 0; i < 70; ++i) {
    many.Ptr("_http._tcp.local", "cam" + std::to_string(i) + "._http._tcp.local");
    if (i < 64) sixtyFour.push_back(Ptr("_http._tcp.local", "cam" + std::to_string(i) + "._http._tcp.local"));
  }
  std::vector<std::string> texts;
  // Twenty TXT strings of 201 bytes each, counting their length byte. The record holds them all,
  // but only the first 16 are expected back.
  for (int i = 0; i < 20; ++i) texts.push_back("k" + std::to_string(i) + "=" + std::string(200, 'v'));
  Record sixteen;
  sixteen.name = "t._http._tcp.local";
  sixteen.type = DnsSdMessage::kTypeTxt;
  sixteen.texts.assign(texts.begin(), texts.begin() + 16);

  struct Case {
    const char* what;
    Bytes message;
    std::optional<Records> records;
  };
  // nullopt means Parse refuses the whole message. A Records value, even an empty one, means the
  // message was read and only the listed records survived; the rest were skipped.
  const Case cases[] = {
      {"a query, not a response",
       [] {
         Bytes m = Camera().Build();
         // Byte 2 holds the response bit, and clearing it turns the message into a query.
         m[2] = 0;
         return m;
       }(),
       std::nullopt},
      {"an error code",
       [] {
         Bytes m = Camera().Build();
         // The low four bits of byte 3 are the response code, and 3 is a nonzero code.
         m[3] = 3;
         return m;
       }(),
       std::nullopt},
      {"another opcode",
       [] {
         Bytes m = Camera().Build();
         // The opcode sits in bits 0x78 of byte 2, so OR-ing in 0x28 gives opcode 5.
         m[2] |= 0x28;
         return m;
       }(),
       std::nullopt},
      {"shorter than a header", Bytes{0, 0, 0x84, 0}, std::nullopt},
      {"counts that claim more records than there are",
       Message(0, 5, PtrRecord(MdnsResponse::Name("a._http._tcp.local"))), std::nullopt},
      {"counts that claim more questions than there are", Message(3, 0, kOwner), std::nullopt},
      {"a data length past the end",
       [] {
         Bytes m = Message(0, 1, PtrRecord(MdnsResponse::Name("a._http._tcp.local")));
         // kPtrData - 1 is the low byte of the data length. One byte more than remains makes the
         // record run past the message end, and then the whole message is refused rather than the
         // record skipped.
         m[kPtrData - 1] += 1;
         return m;
       }(),
       std::nullopt},
      {"a label type nobody sends", Message(0, 1, Cat(Bytes{0x41, 'x', 0}, Fixed(1, 4))), std::nullopt},
      // A record that cannot be read within its bounds is skipped; the next one is read.
      {"a compression loop: a pointer to itself",
       Message(0, 2, Cat(PtrRecord(Pointer(kPtrData)), PtrRecord(MdnsResponse::Name("b._http._tcp.local")))),
       Records{Ptr("_http._tcp.local", "b._http._tcp.local")}},
      {"a pointer back into its own name", Message(0, 1, PtrRecord(Cat(Bytes{1, 'x'}, Pointer(kPtrData)))), Records{}},
      {"a forward pointer", Message(0, 1, PtrRecord(Cat(Pointer(kPtrData + 2), MdnsResponse::Name("a.b")))), Records{}},
      {"two names pointing at each other",
       [] {
         // The second record begins after the first record's 2 data bytes. Its owner is 2 bytes
         // and its fixed part 10, so its data sits at kPtrData + 14. The first record's data
         // points forward to that spot and the second's points back at the first's, so neither
         // name resolves.
         const std::size_t second = kPtrData + 2 + 2 + 10;  // its owner is a pointer too
         Bytes body = PtrRecord(Pointer(second));
         body = Cat(body, Cat(Cat(Pointer(kHeader), Fixed(12, 2)), Pointer(kPtrData)));
         return Message(0, 2, body);
       }(),
       Records{}},
      {"an owner that points at itself", Message(0, 1, Cat(Cat(Pointer(kHeader), Fixed(1, 4)), Bytes{10, 0, 0, 1})),
       Records{}},
      {"a pointer out of the message", Message(0, 1, PtrRecord(Pointer(0x3FFF))), Records{}},
      {"a name of 256 bytes", Message(0, 1, PtrRecord(MdnsResponse::Name(l63 + "." + l63 + "." + l63 + "." + l62))),
       Records{}},
      {"a name of 255 bytes",
       Message(0, 1,
               PtrRecord(MdnsResponse::Name(l63 + "." + l63 + "." + l63 + "." +
                                            "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"))),
       Records{Ptr("_http._tcp.local", l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b'))}},
      {"a PTR name longer than its data", Message(0, 1, Cat(Cat(kOwner, Fixed(12, 3)), MdnsResponse::Name("a.b.c"))),
       Records{}},
      {"a TXT string longer than its record",
       Message(0, 2, Cat(Cat(Cat(kOwner, Fixed(16, 3)), Bytes{200, 'a', 'b'}), PtrRecord(MdnsResponse::Name("b.c")))),
       Records{Ptr("_http._tcp.local", "b.c")}},
      {"a TXT record of 20 strings of 200 bytes", MdnsResponse().Txt("t._http._tcp.local", texts).Build(),
       Records{sixteen}},
      {"an A record of 5 bytes, an AAAA of 4, an SRV of 6",
       MdnsResponse()
           .Raw("h.local", 1, {10, 0, 0, 1, 9})
           .Raw("h.local", 28, {0, 0, 0, 1})
           .Raw("s._http._tcp.local", 33, {0, 0, 0, 0, 0, 80})
           .Build(),
       Records{}},
      {"another class and other types",
       MdnsResponse().Raw("h.local", 1, {10, 0, 0, 1}, 3).Raw("h.local", 47, {0}).Build(), Records{}},
      {"70 records", many.Build(), sixtyFour},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DnsSdMessage::Parse(c.message), c.records) << c.what;
  }
}

TEST(DnsSdMessage, AnAnswerCutShortIsRefused) {
  const Bytes whole = Camera().Build(true);
  // Every prefix of a valid answer, from 0 bytes up to one byte short, must be refused. Under 12
  // bytes there is no header, and past that the header counts promise records the cut leaves out.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(DnsSdMessage::Parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))).has_value())
        << n << " bytes";
  }
}

}  // namespace
