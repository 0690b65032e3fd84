#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/ScanCommand.h"
#include "support/ScratchFolder.h"

namespace {
using Args = std::vector<std::string>;

TEST(ScanCommand, ParsesWhatScriptsMayAskFor) {
  std::string error;
  auto o = ScanCommand::Parse({"10.77.0.1"}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->method, 1);
  EXPECT_EQ(o->count, 254);  // up to .254, as the window proposes for an adapter
  EXPECT_EQ(o->paceMs, 10);
  EXPECT_EQ(o->format, ScanCommand::Format::Table);

  o = ScanCommand::Parse({"--method", "arp", "--count", "20", "--pace", "0", "--format", "json", "--makers-only",
                          "--new-since", "old.json", "192.168.1.100"},
                         error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->method, 2);
  EXPECT_EQ(o->count, 20);
  EXPECT_EQ(o->paceMs, 0);
  EXPECT_TRUE(o->makersOnly);
  EXPECT_EQ(o->newSince, "old.json");
  EXPECT_EQ(o->format, ScanCommand::Format::Json);
  EXPECT_EQ(ScanCommand::Parse({"10.0.0.100"}, error)->count, 155);
  EXPECT_TRUE(ScanCommand::Parse({"--help"}, error)->help);
  EXPECT_TRUE(ScanCommand::Parse({"10.77.0.1"}, error)->interface.empty());
  EXPECT_FALSE(ScanCommand::Parse({"10.77.0.1"}, error)->verbose);

  for (const Args& args :
       {Args{"--interface", "enp3s0", "-v", "10.77.0.1"}, Args{"--verbose", "10.77.0.1", "--interface", "enp3s0"}}) {
    o = ScanCommand::Parse(args, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->interface, "enp3s0");
    EXPECT_TRUE(o->verbose);
  }
}

TEST(ScanCommand, TheDefaultAdapterIsTheOneWhoseNetworkHoldsTheStart) {
  auto adapter = [](const char* name, std::uint32_t address, int prefix) {
    LinkAdapter a;
    a.name = name;
    a.networks.push_back({address, prefix});
    return a;
  };
  const std::vector<LinkAdapter> adapters = {adapter("eth0", 0xC0A80102, 24),   // 192.168.1.2/24
                                             adapter("eth1", 0x0A4D0002, 24)};  // 10.77.0.2/24
  struct Case {
    const char* start;
    unsigned char method;
    bool usable;
    const char* chosen;
  };
  const Case cases[] = {
      {"10.77.0.1", 2, true, "eth1"},   {"10.77.0.2", 2, true, "eth1"},  // its own address too
      {"192.168.1.9", 1, true, "eth0"}, {"10.78.0.1", 1, true, ""},      // routed: ping goes on without
      {"10.78.0.1", 2, false, ""},
  };
  for (const Case& c : cases) {
    ScanCommand::Options o;
    o.start = c.start;
    o.method = c.method;
    std::string chosen = "stale", error;
    EXPECT_EQ(ScanCommand::DefaultInterface(o, adapters, chosen, error), c.usable) << c.start;
    EXPECT_EQ(chosen, c.chosen) << c.start;
    if (!c.usable) {
      EXPECT_EQ(error,
                "no Ethernet adapter has a network holding 10.78.0.1 (adapters: eth0, eth1); choose one with "
                "--interface");
    }
  }
  ScanCommand::Options o;
  o.start = "10.78.0.1";
  o.method = 2;
  std::string chosen, error;
  EXPECT_FALSE(ScanCommand::DefaultInterface(o, {}, chosen, error));
  EXPECT_NE(error.find("there is no Ethernet adapter"), std::string::npos) << error;
}

TEST(ScanCommand, TheStartChoosesTheRangeOfItsSlash24) {
  struct Case {
    Args args;
    const char* start;
    long count;
  };
  const Case cases[] = {
      {{"10.77.0.0"}, "10.77.0.1", 254},  // the network's address: its hosts .1 to .254
      {{"10.77.0.1"}, "10.77.0.1", 254},
      {{"10.77.0.200"}, "10.77.0.200", 55},
      {{"10.77.0.254"}, "10.77.0.254", 1},
      {{"--count", "3", "10.77.0.0"}, "10.77.0.0", 3},      // asked for: from .0
      {{"--count", "2", "10.77.0.255"}, "10.77.0.255", 2},  // .255 then .0, as the window wraps
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ScanCommand::Parse(c.args, error);
    ASSERT_TRUE(o) << ::testing::PrintToString(c.args) << ": " << error;
    EXPECT_EQ(o->start, c.start);
    EXPECT_EQ(o->count, c.count) << c.start;
  }
  std::string error;
  EXPECT_FALSE(ScanCommand::Parse({"10.77.0.255"}, error));
  EXPECT_NE(error.find("--count"), std::string::npos) << error;
  EXPECT_NE(error.find("broadcast"), std::string::npos) << error;
}

TEST(ScanCommand, ErrorsShowNoControlCharacterOfTheArguments) {
  const std::string escape = "\x1b[2J\x1b]0;owned\x07";
  const Args cases[] = {
      {escape},
      {"10.77.0.1", escape},
      {"--" + escape, "10.77.0.1"},
      {"--method", escape, "10.77.0.1"},
      {"--count", "1\r2", "10.77.0.1"},
      {"--pace",
       "\x9b"
       "31m",
       "10.77.0.1"},
      {"--format", "json\n", "10.77.0.1"},
      {"--interface", "eth\x1b[0m", "10.77.0.1"},
  };
  for (const Args& args : cases) {
    std::string error;
    ASSERT_FALSE(ScanCommand::Parse(args, error));
    for (unsigned char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << ::testing::PrintToString(error);
  }
  std::string error;
  ScanCommand::Parse({"ab\x1b"
                      "c"},
                     error);
  EXPECT_EQ(error, "'ab\\x1bc' is not a dotted IPv4 address");
}

TEST(ScanCommand, RefusesWhatCannotBeSwept) {
  const Args bad[] = {
      {},
      {"10.77.0"},
      {"0010.1.1.1"},
      {"10.77.0.1."},
      {"10.77.0.256"},
      {"cam1.lab.example"},
      {"10.77.0.1", "10.77.0.2"},
      {"--count", "0", "10.77.0.1"},
      {"--count", "255", "10.77.0.1"},
      {"--count", "ten", "10.77.0.1"},
      {"--pace", "11", "10.77.0.1"},
      {"--pace", "-1", "10.77.0.1"},
      {"--method", "icmp", "10.77.0.1"},
      {"--format", "xml", "10.77.0.1"},
      {"--frobnicate", "10.77.0.1"},
      {"10.77.0.1", "--count"},
      {"10.77.0.255"},  // the broadcast address, and nothing after it up to .254
      {"--new-since", "", "10.77.0.1"},
      {"--interface", "", "10.77.0.1"},
      {"--interface", "../eth0", "10.77.0.1"},
      {"--interface", "a-name-far-too-long", "10.77.0.1"},
      {"10.77.0.1", "--interface"},
  };
  for (const Args& args : bad) {
    std::string error;
    EXPECT_FALSE(ScanCommand::Parse(args, error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);  // one line
  }
}

std::vector<DeviceRow> Rows() {
  DeviceRow maker;
  maker.SetAddress("10.77.0.11");
  maker.SMAC = "0A:C5:D2:E1:00:11";
  maker.SVENDOR = std::string("** Sendora **") + std::string(51, ' ');
  maker.BYQUARNEL_ITEM = 1;
  DeviceRow quoted;
  quoted.SetAddress("10.77.0.20");
  quoted.SMAC = "00:1A:2B:00:00:20";
  quoted.SVENDOR = "Acme, \"Best\" Cameras";
  DeviceRow far;
  far.SetAddress("10.78.0.10");
  return {maker, quoted, far};
}

TEST(ScanCommand, RendersCsvAndJson) {
  EXPECT_EQ(DeviceListFile::Render(Rows(), ScanCommand::Format::Csv),
            "ip,mac,description,maker,duplicate\r\n"
            "10.77.0.11,0A:C5:D2:E1:00:11,** Sendora **,true,false\r\n"
            "10.77.0.20,00:1A:2B:00:00:20,\"Acme, \"\"Best\"\" Cameras\",false,false\r\n"
            "10.78.0.10,,,false,false\r\n");
  EXPECT_EQ(DeviceListFile::Render(Rows(), ScanCommand::Format::Json),
            "[\n"
            " {\"ip\": \"10.77.0.11\", \"mac\": \"0A:C5:D2:E1:00:11\", \"description\": \"** Sendora **\", \"maker\": "
            "true, \"duplicate\": false},\n"
            " {\"ip\": \"10.77.0.20\", \"mac\": \"00:1A:2B:00:00:20\", \"description\": \"Acme, \\\"Best\\\" "
            "Cameras\", \"maker\": false, \"duplicate\": false},\n"
            " {\"ip\": \"10.78.0.10\", \"mac\": \"\", \"description\": \"\", \"maker\": false, \"duplicate\": false}\n"
            "]\n");
  EXPECT_EQ(DeviceListFile::Render({}, ScanCommand::Format::Json), "[]\n");
}

// Ten new cameras on their factory default: every one is listed, and each
// format tells that they share the address.
std::vector<DeviceRow> Shared() {
  std::vector<DeviceRow> rows;
  for (const char* mac : {"00:1A:2B:00:00:01", "00:1A:2B:00:00:02"}) {
    DeviceRow r;
    r.SetAddress("10.77.0.64");
    r.SMAC = mac;
    r.SVENDOR = "Acme";
    r.sharing = 2;
    rows.push_back(r);
  }
  DeviceRow alone;
  alone.SetAddress("10.77.0.65");
  alone.SMAC = "00:1A:2B:00:00:03";
  alone.SVENDOR = "Acme";
  rows.push_back(alone);
  return rows;
}

TEST(ScanCommand, MarksDevicesThatShareAnAddress) {
  EXPECT_EQ(DeviceListFile::Render(Shared(), ScanCommand::Format::Table),
            "IP Address       MAC Address        Maker  Description\n"
            "10.77.0.64*      00:1A:2B:00:00:01  no     Acme\n"
            "10.77.0.64*      00:1A:2B:00:00:02  no     Acme\n"
            "10.77.0.65       00:1A:2B:00:00:03  no     Acme\n"
            "* 2 devices answer at 10.77.0.64\n");
  EXPECT_EQ(DeviceListFile::Render(Shared(), ScanCommand::Format::Csv),
            "ip,mac,description,maker,duplicate\r\n"
            "10.77.0.64,00:1A:2B:00:00:01,Acme,false,true\r\n"
            "10.77.0.64,00:1A:2B:00:00:02,Acme,false,true\r\n"
            "10.77.0.65,00:1A:2B:00:00:03,Acme,false,false\r\n");
  const std::string json = DeviceListFile::Render(Shared(), ScanCommand::Format::Json);
  EXPECT_NE(json.find("\"mac\": \"00:1A:2B:00:00:02\", \"description\": \"Acme\", \"maker\": false, "
                      "\"duplicate\": true}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"mac\": \"00:1A:2B:00:00:03\", \"description\": \"Acme\", \"maker\": false, "
                      "\"duplicate\": false}"),
            std::string::npos)
      << json;
  // Nothing shared: no footnote.
  EXPECT_EQ(DeviceListFile::Render({Shared().back()}, ScanCommand::Format::Table).find('*'), std::string::npos);
}

TEST(ScanCommand, ReadsAListWrittenBeforeDuplicatesWereMarked) {
  ScratchFolder dir;
  std::ofstream(dir / "old.json") << "[\n {\"ip\": \"10.77.0.64\", \"mac\": \"00:1A:2B:00:00:01\", \"description\": "
                                     "\"Acme\", \"maker\": false}\n]\n";
  std::ofstream(dir / "new.json") << DeviceListFile::Render(Shared(), ScanCommand::Format::Json);
  std::vector<DeviceRow> rows;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Read(dir / "old.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SMAC, "00:1A:2B:00:00:01");
  EXPECT_EQ(rows[0].sharing, 1);
  ASSERT_TRUE(DeviceListFile::Read(dir / "new.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].SMAC, "00:1A:2B:00:00:02");
  EXPECT_EQ(rows[1].sharing, 1);  // told of the earlier sweep, not of the next
}

TEST(ScanCommand, ReadsItsOwnJsonBackAndRefusesOtherFiles) {
  ScratchFolder dir;
  std::ofstream(dir / "list.json") << DeviceListFile::Render(Rows(), ScanCommand::Format::Json);
  std::vector<DeviceRow> rows;
  std::string error;
  ASSERT_TRUE(DeviceListFile::Read(dir / "list.json", rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].SMAC, "0A:C5:D2:E1:00:11");
  EXPECT_EQ(rows[0].BYQUARNEL_ITEM, 1);
  EXPECT_EQ(rows[1].SVENDOR, "Acme, \"Best\" Cameras");
  EXPECT_EQ(rows[2].SIPADDRESS, "10.78.0.10");

  for (const char* content :
       {"", "{}", "[1, 2]", "[{\"ip\": \"x\", \"mac\": \"\"}]", "[{\"ip\": \"10.0.0.1\"}]", "[{"}) {
    std::ofstream(dir / "bad.json") << content;
    EXPECT_FALSE(DeviceListFile::Read(dir / "bad.json", rows, error)) << content;
  }
  EXPECT_FALSE(DeviceListFile::Read(dir / "missing.json", rows, error));
}

TEST(ScanCommand, ReadsOnlyRegularFilesOfBoundedSize) {
  ScratchFolder dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const std::string big = dir / "big.json";
  std::ofstream(big) << "[";
  std::filesystem::resize_file(big, DeviceListFile::kMaxDeviceListBytes + 1);
  std::vector<DeviceRow> rows;
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string(dir / "folder"), big, std::string()}) {
    std::string error;
    EXPECT_FALSE(DeviceListFile::Read(path, rows, error)) << path;  // nor hangs, nor throws
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  // Just inside the limit is read.
  std::string list = "[";
  list.resize(DeviceListFile::kMaxDeviceListBytes - 1, ' ');
  std::ofstream(dir / "spacious.json") << list << "]";
  std::string error;
  EXPECT_TRUE(DeviceListFile::Read(dir / "spacious.json", rows, error)) << error;
}
}  // namespace
