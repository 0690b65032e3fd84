/*
 * Tests DhcpClientMessage::Parse on Ethernet frames built byte by byte around a DISCOVER's
 * options. The cases cover the frame as sent, every shorter cut of it, frames with single header
 * fields edited, and frames whose option field, ciaddr or sname vary. Frame lays the headers at
 * fixed offsets and fills in the IPv4 and UDP lengths and the IPv4 checksum, so each case differs
 * only in what it tests. Edited frames get their checksum redone unless a case says otherwise. A
 * refused frame gives an empty optional. A read one gives the sender's MAC, an address in host
 * order, a host name and a vendor class.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Ipv4Address.h"
#include "link/DhcpClientMessage.h"

namespace {
// Used as both the Ethernet source and chaddr, so the built frame is a client speaking for itself.
const MacAddress kDevice{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Where things lie in the frames below: Ethernet, IPv4 without options, UDP, BOOTP.
constexpr std::size_t kIp = 14, kUdp = 34, kBoot = 42;
// BOOTP offsets: ciaddr at 12, chaddr at 28, sname at 44; options start at 240, after the 236-byte
// fixed part and the 4-byte magic cookie.
constexpr std::size_t kCiaddr = kBoot + 12, kChaddr = kBoot + 28, kSname = kBoot + 44, kOptions = kBoot + 240;

// The string's bytes with no terminator, so Text("cam") is 3 bytes.
std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// One option as code, one length byte, then the value; Option(53, {1}) gives {53, 1, 1}.
std::vector<std::uint8_t> Option(std::uint8_t code, const std::vector<std::uint8_t>& value) {
  std::vector<std::uint8_t> option{code, static_cast<std::uint8_t>(value.size())};
  option.insert(option.end(), value.begin(), value.end());
  return option;
}

// Concatenates the parts in order, so options and the 255 end marker appear in the order listed.
std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// What a camera's DHCP client (udhcpc) says first: DISCOVER, asking for its
// old address, with its host name and vendor class.
const std::vector<std::uint8_t> kDiscoverOptions = Join({
    Option(53, {1}),
    Option(61, {0x01, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
    Option(50, {192, 168, 1, 108}),
    Option(12, Text("IPC-camera")),
    Option(60, Text("udhcp 1.30.1")),
    Option(55, {1, 3, 6, 12, 15, 28, 42}),
    {255},
});

// Writes the low 16 bits big-endian: 328 becomes 0x01, 0x48.
void Put16(std::vector<std::uint8_t>& frame, std::size_t at, std::size_t value) {
  frame[at] = static_cast<std::uint8_t>(value >> 8);
  frame[at + 1] = static_cast<std::uint8_t>(value);
}

// Recomputes the IPv4 header checksum: the one's complement of the one's complement sum of the
// header's 16-bit words, with the checksum field taken as zero.
void FixIpChecksum(std::vector<std::uint8_t>& frame) {
  // The header length comes from the IHL nibble, so edits to IHL change how many words are summed.
  const std::size_t header = std::size_t{frame[kIp] & 0x0Fu} * 4;
  // A frame shorter than its header is left untouched, so IHL edits never index past the end.
  if (frame.size() < kIp + header) return;
  // The field must be zero while summing, or the old checksum would count in the new one.
  Put16(frame, kIp + 10, 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < header; i += 2)
    sum += static_cast<std::uint32_t>(frame[kIp + i] << 8 | frame[kIp + i + 1]);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  Put16(frame, kIp + 10, ~sum & 0xFFFF);
}

// A broadcast BOOTREQUEST from kDevice in one frame, its lengths and IPv4
// checksum right, padded to BOOTP's 300 bytes as clients send it.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& options, bool pad = true) {
  // Broadcast destination MAC, as a client without an address sends.
  std::vector<std::uint8_t> frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  frame.insert(frame.end(), kDevice.begin(), kDevice.end());
  frame.insert(frame.end(), {0x08, 0x00});
  frame.insert(frame.end(), {0x45, 0x00, 0, 0, 0x00, 0x00, 0x00, 0x00, 64, 17, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255});
  // UDP from port 68 to 67; its length is set below, and a checksum of zero means none under IPv4.
  frame.insert(frame.end(), {0, 68, 0, 67, 0, 0, 0, 0});
  // BOOTREQUEST, hardware type 1 (Ethernet), hardware length 6, a transaction id, and the
  // broadcast flag.
  frame.insert(frame.end(), {1, 1, 6, 0, 0x39, 0x03, 0xF3, 0x26, 0, 0, 0x80, 0x00});
  // Zeroes ciaddr, yiaddr, siaddr and giaddr up to chaddr.
  frame.resize(kChaddr, 0);
  frame.insert(frame.end(), kDevice.begin(), kDevice.end());
  // Zeroes the rest of chaddr, then sname and file, up to the cookie.
  frame.resize(kOptions - 4, 0);
  // The DHCP magic cookie, which marks the options that follow as DHCP's.
  frame.insert(frame.end(), {99, 130, 83, 99});
  frame.insert(frame.end(), options.begin(), options.end());
  // With kDiscoverOptions the 54 option bytes end the frame at 336, so it is padded to 342.
  if (pad && frame.size() < kBoot + 300) frame.resize(kBoot + 300, 0);
  // The lengths cover the padding: 342 - 14 = 328 for IPv4 and 342 - 34 = 308 for UDP.
  Put16(frame, kIp + 2, frame.size() - kIp);
  Put16(frame, kUdp + 4, frame.size() - kUdp);
  FixIpChecksum(frame);
  return frame;
}

// Option 50 supplies the address, and chaddr matching the Ethernet source makes mac that source.
TEST(DhcpClientMessage, ReadsADiscover) {
  const auto heard = DhcpClientMessage::Parse(Frame(kDiscoverOptions));
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->mac, kDevice);
  EXPECT_EQ(heard->address, Ipv4Address(192, 168, 1, 108).HostOrder());
  EXPECT_EQ(heard->hostName, "IPC-camera");
  EXPECT_EQ(heard->vendorClass, "udhcp 1.30.1");
}

// Any cut, down to zero bytes, must be refused; even dropping the last pad byte leaves the IPv4
// total length of 328 past the 327 bytes that remain.
TEST(DhcpClientMessage, EveryCutOfAMessageIsRefused) {
  const auto frame = Frame(kDiscoverOptions);
  for (std::size_t length = 0; length < frame.size(); ++length) {
    EXPECT_FALSE(DhcpClientMessage::Parse(std::span(frame).first(length))) << length;
  }
}

// Each case edits a fresh DISCOVER frame. Accepted frames must report the Ethernet source (bytes 6
// to 11) as mac, so the "another client" case reports other.
TEST(DhcpClientMessage, RefusesWhatIsNoClientSpeakingForItself) {
  struct Edit {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    bool heard;
    bool fixChecksum = true;  // false: the IPv4 header's checksum stays as it was
  };
  // A locally administered unicast MAC, used where a source other than kDevice is needed.
  const MacAddress other{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
  const std::vector<std::uint8_t> otherBytes(other.begin(), other.end());
  // Accepted: a unicast destination, trailing bytes past the IPv4 length, the don't-fragment bit,
  // and another MAC that appears both as source and chaddr. Refused: a source that differs from
  // chaddr or is a group or zero MAC, a bad checksum, malformed IPv4, UDP or BOOTP fields,
  // fragments, and the server-side ports.
  const Case cases[] = {
      {"as sent", {}, true},
      {"unicast to a server", {{0, {0x02, 0, 0, 0, 0, 1}}, {kIp + 16, {10, 77, 0, 1}}}, true},
      {"padded past the IPv4 length", {{kBoot + 300, {0, 0, 0, 0}}}, true},
      {"don't fragment", {{kIp + 6, {0x40, 0x00}}}, true},
      {"another client, speaking for itself", {{6, otherBytes}, {kChaddr, otherBytes}}, true},
      {"IPv4 checksum wrong", {{kIp + 10, {0x12, 0x34}}}, false, false},
      {"ARP EtherType", {{12, {0x08, 0x06}}}, false},
      {"Ethernet source zero", {{6, {0, 0, 0, 0, 0, 0}}, {kChaddr, {0, 0, 0, 0, 0, 0}}}, false},
      {"Ethernet source broadcast",
       {{6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {kChaddr, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
       false},
      {"Ethernet source multicast", {{6, {0x01, 0, 0x5E, 0, 0, 1}}, {kChaddr, {0x01, 0, 0x5E, 0, 0, 1}}}, false},
      {"chaddr another's (a relay or a forger)", {{kChaddr, otherBytes}}, false},
      {"Ethernet source another's", {{6, otherBytes}}, false},
      {"IP version 6", {{kIp, {0x65}}}, false},
      {"IHL 4", {{kIp, {0x44}}}, false},
      {"IHL 0", {{kIp, {0x40}}}, false},
      {"IHL past the total length", {{kIp, {0x4F}}, {kIp + 2, {0x00, 0x30}}}, false},
      {"IHL 6 takes the ports for options", {{kIp, {0x46}}}, false},
      {"total length past the frame", {{kIp + 2, {0x01, 0x80}}}, false},
      {"total length huge", {{kIp + 2, {0xFF, 0xFF}}}, false},
      {"total length cut into BOOTP", {{kIp + 2, {0x00, 0x80}}}, false},
      {"more fragments", {{kIp + 6, {0x20, 0x00}}}, false},
      {"a later fragment", {{kIp + 6, {0x00, 0x10}}}, false},
      {"TCP", {{kIp + 9, {6}}}, false},
      {"from port 67 (a relay)", {{kUdp, {0, 67}}}, false},
      {"to port 68 (a server's answer)", {{kUdp + 2, {0, 68}}}, false},
      {"UDP length past the packet", {{kUdp + 4, {0x01, 0x40}}}, false},
      {"UDP length short of BOOTP", {{kUdp + 4, {0x00, 0xF0}}}, false},
      {"UDP length below its header", {{kUdp + 4, {0x00, 0x04}}}, false},
      {"BOOTREPLY", {{kBoot, {2}}}, false},
      {"hardware type 6", {{kBoot + 1, {6}}}, false},
      {"hardware length 16", {{kBoot + 2, {16}}}, false},
      {"no magic cookie", {{kOptions - 4, {99, 130, 83, 98}}}, false},
  };
  for (const Case& c : cases) {
    auto frame = Frame(kDiscoverOptions);
    for (const Edit& e : c.edits) {
      // An edit past the end first grows the frame with zeros; "padded past the IPv4 length"
      // writes at 342 and leaves the IPv4 length at 328.
      if (frame.size() < e.at + e.bytes.size()) frame.resize(e.at + e.bytes.size());
      std::copy(e.bytes.begin(), e.bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(e.at));
    }
    // Done after all edits, so a refusal comes from the edited field and not from a stale
    // checksum.
    if (c.fixChecksum) FixIpChecksum(frame);
    const auto heard = DhcpClientMessage::Parse(frame);
    EXPECT_EQ(heard.has_value(), c.heard) << c.what;
    if (heard) {
      // The expected MAC is read back from the edited frame's Ethernet source.
      EXPECT_EQ(heard->mac, MacAddress(std::span(frame).subspan(6).first<6>())) << c.what;
    }
  }
}

// Each case builds a frame from its own options, padded or not, then writes its ciaddr and sname
// into the BOOTP header.
TEST(DhcpClientMessage, WalksTheOptionsWithinTheirBounds) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> options;
    bool pad;
    bool heard;
    std::string hostName = "";
    std::string vendorClass = "";
    // An empty address means none is expected.
    Ipv4Address address = {};
    std::vector<std::uint8_t> ciaddr = {0, 0, 0, 0};
    std::vector<std::uint8_t> sname = {};
  };
  const std::string longName(100, 'n');
  // These cases show the rules. Pad bytes are skipped. Option 50 wins over ciaddr unless it is
  // broadcast, loopback or multicast, and a DECLINE yields no address. Repeated host names join,
  // and text is cut to kMaxText with its bytes kept raw. sname is not read even with option 52.
  // Options 50 and 53 need exact lengths. A missing end or a length past the message is refused;
  // with padding, the 200-byte host name ends far past the 342-byte frame.
  const Case cases[] = {
      {"no options but the type", Join({Option(53, {1}), {255}}), true, true, "", "", {}},
      {"pads between options", Join({{0, 0}, Option(12, Text("cam")), {0}, {255}}), false, true, "cam", "", {}},
      {"renewing: ciaddr", Join({Option(53, {3}), {255}}), true, true, "", "", {10, 77, 0, 20}, {10, 77, 0, 20}},
      {"the requested address before ciaddr",
       Join({Option(50, {10, 77, 0, 21}), {255}}),
       true,
       true,
       "",
       "",
       {10, 77, 0, 21},
       {10, 77, 0, 20}},
      {"a requested broadcast address falls back to ciaddr",
       Join({Option(50, {255, 255, 255, 255}), {255}}),
       true,
       true,
       "",
       "",
       {10, 77, 0, 20},
       {10, 77, 0, 20}},
      {"a DECLINE's address is another machine's",
       Join({Option(53, {4}), Option(50, {10, 77, 0, 21}), {255}}),
       true,
       true,
       "",
       "",
       {},
       {10, 77, 0, 20}},
      {"a message type of two bytes", Join({Option(53, {1, 1}), {255}}), true, false},
      {"a requested loopback address is none", Join({Option(50, {127, 0, 0, 1}), {255}}), true, true, "", "", {}},
      {"a multicast ciaddr is none", Join({{255}}), true, true, "", "", {}, {224, 0, 0, 1}},
      {"a name in two parts is one",
       Join({Option(12, Text("IPC-")), Option(12, Text("camera")), {255}}),
       true,
       true,
       "IPC-camera",
       "",
       {}},
      {"a long name is cut",
       Join({Option(12, Text(longName)), Option(60, Text(longName)), {255}}),
       true,
       true,
       longName.substr(0, DhcpClientMessage::kMaxText),
       longName.substr(0, DhcpClientMessage::kMaxText),
       {}},
      {"bytes of any kind, as sent",
       Join({Option(12, {'a', 0, 0x1B, 0xFF}), {255}}),
       true,
       true,
       std::string("a\0\x1B\xFF", 4),
       "",
       {}},
      {"options in sname are not read",
       Join({Option(52, {2}), {255}}),
       true,
       true,
       "",
       "",
       {},
       {0, 0, 0, 0},
       Join({Option(12, Text("evil")), {255}})},
      {"a requested address of three bytes", Join({Option(50, {10, 77, 0}), {255}}), true, false},
      {"a requested address of five bytes", Join({Option(50, {10, 77, 0, 1, 2}), {255}}), true, false},
      {"no end", Join({Option(12, Text("cam"))}), false, false},
      {"only pads, no end", Join({Option(12, Text("cam"))}), true, false},
      {"an option's length past the message", Join({Option(53, {1}), {12, 9, 'c', 'a', 'm'}}), false, false},
      {"an option's length past the padding", Join({Option(53, {1}), {12, 200, 'c'}, {255}}), true, false},
      {"a code without its length", Join({Option(53, {1}), {12}}), false, false},
      {"an empty options field", {}, false, false},
  };
  for (const Case& c : cases) {
    auto frame = Frame(c.options, c.pad);
    // No checksum redo is needed: ciaddr and sname lie outside the IPv4 header, and the UDP
    // checksum is zero.
    std::copy(c.ciaddr.begin(), c.ciaddr.end(), frame.begin() + kCiaddr);
    std::copy(c.sname.begin(), c.sname.end(), frame.begin() + kSname);
    const auto heard = DhcpClientMessage::Parse(frame);
    EXPECT_EQ(heard.has_value(), c.heard) << c.what;
    if (!heard) continue;
    EXPECT_EQ(heard->mac, kDevice) << c.what;
    EXPECT_EQ(heard->hostName, c.hostName) << c.what;
    EXPECT_EQ(heard->vendorClass, c.vendorClass) << c.what;
    // Compared as Ipv4Address, so a case expecting none must see the value that {} builds.
    EXPECT_EQ(Ipv4Address::FromHostOrder(heard->address), c.address) << c.what;
  }
}
}  // namespace
