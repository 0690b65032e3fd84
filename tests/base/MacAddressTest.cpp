/*
 * Checks MacAddress as six bytes with text forms. Text writes upper-case hex pairs, with colons by
 * default or bare when given false. Parse accepts only six two-digit pairs joined by single
 * colons, in any letter case. The zero, broadcast and multicast tests are checked, and so is
 * byte-wise array access and ordering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/MacAddress.h"

namespace {
TEST(MacAddress, WritesUpperCaseHexPairs) {
  const struct {
    MacAddress mac;
    const char* colons;
    const char* bare;
  } cases[] = {
      {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00:1A:2B:3C:4D:5E", "001A2B3C4D5E"},
      {{0xAB, 0xCD, 0xEF, 0x0a, 0xb0, 0xff}, "AB:CD:EF:0A:B0:FF", "ABCDEF0AB0FF"},
      {{}, "00:00:00:00:00:00", "000000000000"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FF:FF:FF:FF:FF:FF", "FFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mac.Text(), c.colons);
    EXPECT_EQ(c.mac.Text(false), c.bare);
    // Only the colon form is read back, since Parse refuses the bare form.
    EXPECT_EQ(MacAddress::Parse(c.colons), c.mac) << c.colons;
  }
}

// Refused inputs include dashes, a pair of one or three digits, a sign, '0x', an empty pair, a
// missing or extra pair, surrounding spaces, an embedded NUL and non-ASCII letters.
TEST(MacAddress, ParsesTheColonFormOnly) {
  const MacAddress device{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const struct {
    std::string text;
    std::optional<MacAddress> mac;
  } cases[] = {
      {"00:1A:2B:3C:4D:5E", device},
      {"00:1a:2b:3c:4d:5e", device},
      {"00:1a:2B:3c:4D:5e", device},
      {"001A2B3C4D5E", std::nullopt},
      {"00-1A-2B-3C-4D-5E", std::nullopt},
      {"00:1A:2B:3C:4D", std::nullopt},
      {"00:1A:2B:3C:4D:5E:6F", std::nullopt},
      {"00:1A:2B:3C:4D:5E:", std::nullopt},
      {"0:1A:2B:3C:4D:5E", std::nullopt},
      {"000:1A:2B:3C:4D:5", std::nullopt},
      {"00:1A:2B:3C:4D:5G", std::nullopt},
      {"00:1A:2B:3C:4D:5 ", std::nullopt},
      {" 00:1A:2B:3C:4D:5E", std::nullopt},
      {"00:1A:2B:3C:4D:5E ", std::nullopt},
      {"00::1A:2B:3C:4D:5", std::nullopt},
      {"00:1A:2B:3C:4D:+5", std::nullopt},
      {"0x:1A:2B:3C:4D:5E", std::nullopt},
      {std::string("00:1A:2B:3C:4D:5\0", 17), std::nullopt},
      {"", std::nullopt},
      {":::::", std::nullopt},
      {std::string(1000, 'A'), std::nullopt},
      {"\xc3\xa9\xc3\xa9:1A:2B:3C:4D:5E", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MacAddress::Parse(c.text), c.mac) << '"' << c.text << '"';
}

// Multicast follows the 0x01 bit of the first byte, so broadcast and FF:FF:FF:FF:FF:FE count as
// multicast while 02:00:00:00:00:01 does not.
TEST(MacAddress, KindsOfAddress) {
  const struct {
    MacAddress mac;
    bool zero, broadcast, multicast;
  } cases[] = {
      {{}, true, false, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, true, true},
      {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, false, false, true},
      {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, false, false, true},
      {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, false, false, false},
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, false, false, false},  // locally administered is unicast
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, false, false, true},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mac.IsZero(), c.zero) << c.mac.Text();
    EXPECT_EQ(c.mac.IsBroadcast(), c.broadcast) << c.mac.Text();
    EXPECT_EQ(c.mac.IsMulticast(), c.multicast) << c.mac.Text();
  }
}

TEST(MacAddress, BehavesLikeItsSixBytes) {
  const std::array<std::uint8_t, 6> raw{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  MacAddress mac(raw);
  EXPECT_EQ(mac, (MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  EXPECT_EQ(mac.size(), 6u);
  EXPECT_TRUE(std::equal(mac.begin(), mac.end(), raw.begin(), raw.end()));
  EXPECT_EQ(mac.data()[5], 0x5E);
  mac[5] = 0x5F;
  // Copying the first two bytes of raw leaves them unchanged, so only the 0x5F written to byte 5
  // shows in the text.
  std::copy_n(raw.begin(), 2, mac.begin());
  EXPECT_EQ(mac.Text(), "00:1A:2B:3C:4D:5F");
  EXPECT_LT(MacAddress(raw), mac);
  // Comparison starts at the first byte, so 00:FF:FF:FF:FF:FF sorts before 01:00:00:00:00:00.
  EXPECT_LT((MacAddress{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), (MacAddress{0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
}
}  // namespace
