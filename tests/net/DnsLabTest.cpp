#include <arpa/inet.h>
#include <sys/mount.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NetLab.h"
#include "net/DNSQuerycl.h"
#include "net/Pingcl.h"
#include "support/RecordingMessagePresenter.h"
#include "support/ScratchFolder.h"

namespace {
class DnsLab : public NetLab {};

long A(const std::string& dotted) { return static_cast<long>(::inet_addr(dotted.c_str())); }

const LabTopology& Site() { return LabSession::Topology(); }

std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Each label capitalised, blanks after it: "Cam1.Lab.Example   ".
std::string CapitalisedWithBlanks(std::string name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 0 || name[i - 1] == '.') name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  return name + "   ";
}

// Every name the lab's server knows (host records, A-only records, aliases
// followed to their end), written the ways a person may type it.
TEST_F(DnsLab, QueryAAnswersFromTheLabsRecords) {
  RecordingMessagePresenter messages;
  DNSQuerycl dns;
  const std::function<std::string(const std::string&)> spellings[] = {
      [](const std::string& n) { return n; }, Upper, CapitalisedWithBlanks,
      [](const std::string& n) { return n + "."; },  // fully qualified
  };
  for (const LabTopology::Name& n : Site().names) {
    for (const auto& spelling : spellings) {
      const std::string asked = spelling(n.name);
      EXPECT_EQ(dns.QueryA(asked, 1), A(n.address)) << "'" << asked << "'";
    }
  }
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(DnsLab, AMissingNameAnswersZeroAndSaysSoOnlyWhenAsked) {
  RecordingMessagePresenter messages;
  DNSQuerycl dns;
  const std::string missing = "nothing." + Site().domain;
  EXPECT_EQ(dns.QueryA(missing, 0), 0);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(dns.QueryA("N" + missing.substr(1), 1), 0);
  ASSERT_TRUE(messages.ShowedOnly(
      "QueryA", "DNS Query: " + missing + "|Query Failed, an error occured so result is unknown", MessageIcon::None));
}

TEST_F(DnsLab, WithTheLibraryMissingNothingIsAskedOrShown) {
  RecordingMessagePresenter messages;
  const unsigned long long before = SentPackets();
  DNSQuerycl dns("libvantrel-missing-resolver.so.2");
  EXPECT_EQ(dns.QueryA(Site().names.front().name, 1), 0);
  EXPECT_EQ(dns.QueryA("nothing." + Site().domain, 1), 0);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(SentPackets(), before);
}

TEST_F(DnsLab, PingLooksUpHostNamesButNeverShowsTheQuerysMessage) {
  RecordingMessagePresenter messages;
  Pingcl p;
  for (const LabTopology::Name& n : Site().names) {
    if (n.alias) {
      EXPECT_GE(p.Ping(n.name), 1) << n.name;
    }
  }
  EXPECT_EQ(p.Ping("nothing." + Site().domain), 0);
  EXPECT_TRUE(messages.shown.empty());
}

std::vector<LabTopology::Device> Named() {
  std::vector<LabTopology::Device> named;
  for (const LabTopology::Device& d : LabTopology::Get().devices) {
    if (!d.hostname.empty()) named.push_back(d);
  }
  return named;
}

TEST_F(DnsLab, QueryPtrGivesEachDevicesNameAndNothingForAnUnknownAddress) {
  RecordingMessagePresenter messages;
  DNSQuerycl dns;
  ASSERT_FALSE(Named().empty());
  for (const LabTopology::Device& d : Named()) {
    EXPECT_EQ(dns.QueryPTR(d.ip), d.hostname) << d.name;
  }
  EXPECT_EQ(dns.QueryPTR(Site().silentAddress), "");
  for (const char* notAnAddress : {"", "cam1.lab.example", "10.77.0", "10.77.0.10.1", "10.77.0.256", " 10.77.0.10"}) {
    EXPECT_EQ(dns.QueryPTR(notAnAddress), "") << "'" << notAnAddress << "'";
  }
  EXPECT_TRUE(messages.shown.empty());
}

// One object asked from several threads at once: each thread gets the name
// of the address it asked, never another's.
TEST_F(DnsLab, QueryPtrFromSeveralThreadsAtOnceGivesEachItsOwnAnswer) {
  const std::vector<LabTopology::Device> named = Named();
  DNSQuerycl dns;
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const LabTopology::Device& d = named[(t + r) % named.size()];
        answers[t].push_back(dns.QueryPTR(d.ip) == d.hostname ? "ok" : d.name);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(answers[t], std::vector<std::string>(kRounds, "ok")) << "thread " << t;
  }
}

TEST_F(DnsLab, QueryPtrWithTheLibraryMissingAsksNothing) {
  const unsigned long long before = SentPackets();
  DNSQuerycl dns("libvantrel-missing-resolver.so.2");
  EXPECT_EQ(dns.QueryPTR(Named().front().ip), "");
  EXPECT_EQ(SentPackets(), before);
}

// The resolver's configuration replaced, in this test's own mount namespace
// (LabSession made it), for as long as the object lives.
class ResolverConfiguration {
 public:
  explicit ResolverConfiguration(const std::string& text) {
    std::ofstream(folder_ / "resolv.conf") << text;
    bound_ = ::mount((folder_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  }
  ~ResolverConfiguration() {
    if (bound_) ::umount2("/etc/resolv.conf", MNT_DETACH);
  }
  ResolverConfiguration(const ResolverConfiguration&) = delete;
  ResolverConfiguration& operator=(const ResolverConfiguration&) = delete;

  bool Bound() const { return bound_; }

 private:
  ScratchFolder folder_;
  bool bound_ = false;
};

// Name servers that never answer (addresses on the subnet nobody holds): each
// costs one try of about a second, where the resolver's defaults would wait
// several seconds per server.
TEST_F(DnsLab, QueryPtrGivesUpOnASilentServerAfterAboutASecond) {
  const std::string silent = Site().silentAddress;
  ResolverConfiguration conf("nameserver " + silent + "\nnameserver 10.77.0.98\n");
  ASSERT_TRUE(conf.Bound());
  DNSQuerycl dns;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dns.QueryPTR(Named().front().ip), "");
  // About 2 s; the defaults (as QueryA has them) take about 8 s here.
  EXPECT_LT(MillisecondsSince(start), 4000);
}
}  // namespace
