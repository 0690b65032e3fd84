/*
 * Each test writes a shell script that the HelperArpEngine runs as its ARP helper, starting it
 * through Start (per-address sweeps and look-ups), Usable, Locate or SweepRange. The script prints
 * the helper's line protocol on stdout: "reply A MAC", "done A" and "asked N". It may also write a
 * complaint on stderr, exit with a chosen code or kill itself. The tests then check what each Ask
 * or range event received, the one sentence that Finish or finished gives, and that no child
 * process or extra descriptor is left behind.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/ArpFrame.h"
#include "net/HelperArpEngine.h"
#include "support/ProcessState.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"

// The engine against stand-ins for vantrel-arp-helper: small shell scripts
// that write what the real one would (or worse), so that every way the helper
// can end is shown without a packet socket.
namespace {

// Packs four octets in host order with the first one highest. For example, Address(10, 77, 0, 10)
// is 10<<24 | 77<<16 | 0<<8 | 10, so consecutive hosts can be reached by adding k.
constexpr std::uint32_t Address(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// The ofstream truncates, so reusing a name (as the loops do with "ends") replaces the previous
// script. Mode 0755 is what lets the engine execute it directly through the shebang line.
std::string Script(const ScratchFolder& folder, const std::string& name, const std::string& body) {
  std::string path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

// Turns MACs into their text form so that whole lists compare in one EXPECT_EQ, with upper-case
// text as the helper writes it.
std::vector<std::string> MacTexts(const std::vector<MacAddress>& macs) {
  std::vector<std::string> texts;
  for (const MacAddress& mac : macs) texts.push_back(mac.Text());
  return texts;
}

// The per-address plan for adapter eth0 that covers count addresses starting at first. It is
// flagged true, unlike the look-up plans later in the file, which pass 0, 0, 10, false.
ArpEngine::Plan Sweep(std::uint32_t first, int count) { return {"eth0", first, count, 0, true}; }

// Asks count addresses from first on at once, a thread each, as a sweep's workers do.
std::vector<ArpEngine::Answer> AskAtOnce(ArpEngine& engine, std::uint32_t first, int count) {
  // Sized up front so each thread writes only its own slot; no lock is needed and the vector is
  // never reallocated while threads hold references.
  std::vector<ArpEngine::Answer> answers(static_cast<std::size_t>(count));
  std::vector<std::thread> askers;
  for (int k = 0; k < count; ++k) {
    // The lambda takes engine and answers by reference, so the joins below must finish before
    // either of them goes out of scope.
    askers.emplace_back(
        [&, k] { answers[static_cast<std::size_t>(k)] = engine.Ask(first + static_cast<std::uint32_t>(k)); });
  }
  for (std::thread& t : askers) t.join();
  return answers;
}

// The script kills its own shell with SIGKILL after the replies. Nothing reaches stdout after
// that, so every Ask still waiting must be woken by the pipe closing.
TEST(HelperArpEngineTest, AHelperKilledMidSweepEndsEveryAskWithWhatCameAndFinishTells) {
  ScratchFolder folder;
  const int before = ProcessState::OpenDescriptors();
  // .10 is completed by its done line. .11 gets two MACs but never a done. .12 to .14 get nothing,
  // and the sleep lets the askers block before the kill.
  const std::string path = Script(folder, "killed",
                                  "echo 'reply 10.77.0.10 0A:C5:D2:E0:00:10'\n"
                                  "echo 'done 10.77.0.10'\n"
                                  "echo 'reply 10.77.0.11 0A:C5:D2:E1:00:11'\n"
                                  "echo 'reply 10.77.0.11 0A:C5:D2:E1:00:99'\n"
                                  "sleep 0.2\n"
                                  "kill -9 $$\n");
  std::string why;
  auto engine = HelperArpEngine::Start(path, Sweep(Address(10, 77, 0, 10), 5), why);
  ASSERT_TRUE(engine) << why;
  // All five asks run concurrently, as a sweep's workers would, so replies are routed by address
  // and not by the order in which they arrive.
  const std::vector<ArpEngine::Answer> answers = AskAtOnce(*engine, Address(10, 77, 0, 10), 5);

  EXPECT_EQ(answers[0].error, 0);
  EXPECT_EQ(MacTexts(answers[0].macs), std::vector<std::string>{"0A:C5:D2:E0:00:10"});
  // An address without its done line fails with EPIPE, yet it keeps the MACs already read; a
  // partial answer is not thrown away.
  EXPECT_EQ(answers[1].error, EPIPE);
  EXPECT_EQ(MacTexts(answers[1].macs), (std::vector<std::string>{"0A:C5:D2:E1:00:11", "0A:C5:D2:E1:00:99"}));
  for (int k = 2; k < 5; ++k) {
    EXPECT_EQ(answers[k].error, EPIPE);
    EXPECT_TRUE(answers[k].macs.empty());
  }
  // Finish names the signal and tells the person to scan again, because later addresses were never
  // asked.
  EXPECT_EQ(engine->Finish(),
            "The ARP helper was killed (signal 9) before the sweep was complete, so devices may be missing from the "
            "list: scan again.");
  // The engine must have reaped the killed helper and closed its pipes, which the descriptor count
  // before and after shows.
  EXPECT_TRUE(ProcessState::NoChildLeft());
  EXPECT_EQ(ProcessState::OpenDescriptors(), before);
}

TEST(HelperArpEngineTest, AHelperThatRefusesIsToldWithItsOwnLine) {
  ScratchFolder folder;
  const std::string path =
      Script(folder, "refuses", "echo 'vantrel-arp-helper: cannot send on eth0: Network is down' >&2\nexit 1\n");
  std::string why;
  auto engine = HelperArpEngine::Start(path, Sweep(Address(10, 77, 0, 1), 3), why);
  ASSERT_TRUE(engine) << why;
  EXPECT_EQ(engine->Ask(Address(10, 77, 0, 2)).error, EPIPE);
  EXPECT_EQ(engine->Finish(),
            "The ARP helper failed before the sweep was complete (cannot send on eth0: Network is down), so devices "
            "may be missing from the list: scan again.");
  EXPECT_TRUE(ProcessState::NoChildLeft());
}

// However the helper ends early, the person reads one sentence with what to
// do, and the askers left waiting learn why they were not asked: the link
// going away is theirs to tell (as every probe's is), not the helper's.
TEST(HelperArpEngineTest, EveryWayTheHelperEndsEarlyIsOneSentenceWithAWayOut) {
  ScratchFolder folder;
  // Each case pairs a script ending with the errno that an unreached address gets and the exact
  // sentence from Finish. An empty finish means the engine itself reports nothing.
  struct Case {
    const char* body;
    int error;  // of an address it never reached
    const char* finish;
  } cases[] = {
      {"kill -9 $$\n", EPIPE,
       "The ARP helper was killed (signal 9) before the sweep was complete, so devices may be missing from the list: "
       "scan again."},
      {"echo 'vantrel-arp-helper: cannot read replies: Invalid argument' >&2\nexit 1\n", EPIPE,
       "The ARP helper failed before the sweep was complete (cannot read replies: Invalid argument), so devices may "
       "be missing from the list: scan again."},
      {"exit 1\n", EPIPE,
       "The ARP helper failed before the sweep was complete (exit code 1), so devices may be missing from the list: "
       "scan again."},
      {"echo 'vantrel-arp-helper: another sweep is asking on eth0 (waited 5 s for it): nothing sent' >&2\nexit 6\n",
       EPIPE,
       "Another ARP sweep was asking on eth0 (from this or another program), so this one could not be made: wait for "
       "it to end, then scan again."},
      {"echo 'vantrel-arp-helper: ended: it outlived what its arguments allow' >&2\nexit 5\n", EPIPE,
       "The ARP helper ran out of time before the sweep was complete, so devices may be missing from the list: scan "
       "again."},
      {"echo 'vantrel-arp-helper: cannot send on eth0: Network is down' >&2\nexit 7\n", ENETDOWN, ""},
      {"exit 0\n", EPIPE,
       "The ARP helper ended before the sweep was complete, so devices may be missing from the list: scan again."},
  };
  // The same script name is rewritten for each case, and SCOPED_TRACE labels any failure with the
  // script body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string path = Script(folder, "ends", c.body);
    std::string why;
    auto engine = HelperArpEngine::Start(path, Sweep(Address(10, 77, 0, 1), 3), why);
    ASSERT_TRUE(engine) << why;
    EXPECT_EQ(engine->Ask(Address(10, 77, 0, 2)).error, c.error);
    EXPECT_EQ(engine->Finish(), c.finish);
    EXPECT_TRUE(ProcessState::NoChildLeft());
  }
  // A look-up's helper that lost the link: the address says so, the engine nothing.
  const std::string path = Script(folder, "lookup", "exit 7\n");
  std::string why;
  // A look-up plan, with false in place of the sweep flag. Exit code 7 still gives the address
  // ENETDOWN and leaves Finish empty, as it does for a sweep.
  auto engine = HelperArpEngine::Start(path, {"eth0", 0, 0, 10, false}, why);
  ASSERT_TRUE(engine) << why;
  EXPECT_EQ(engine->Ask(Address(10, 77, 0, 2)).error, ENETDOWN);
  EXPECT_EQ(engine->Finish(), "");
}

// The script prints a reply for all 254 addresses before any done, so each asker has to hold its
// MACs until its own done line arrives.
TEST(HelperArpEngineTest, Serves254ConcurrentAsksAndEndsQuietlyWhenAllWentWell) {
  ScratchFolder folder;
  const int before = ProcessState::OpenDescriptors();
  // Every address of 10.77.0.0/24 from .1 on answers, .7 twice; then done for each.
  const std::string path = Script(folder, "good",
                                  "i=1; while [ $i -le 254 ]; do echo \"reply 10.77.0.$i 02:00:00:00:00:01\"; "
                                  "i=$((i+1)); done\n"
                                  "echo 'reply 10.77.0.7 02:00:00:00:00:07'\n"
                                  "echo 'reply 10.77.0.7 02:00:00:00:00:07'\n"
                                  "i=1; while [ $i -le 254 ]; do echo \"done 10.77.0.$i\"; i=$((i+1)); done\n");
  std::string why;
  auto engine = HelperArpEngine::Start(path, Sweep(Address(10, 77, 0, 1), 254), why);
  ASSERT_TRUE(engine) << why;
  const std::vector<ArpEngine::Answer> answers = AskAtOnce(*engine, Address(10, 77, 0, 1), 254);
  for (int k = 0; k < 254; ++k) {
    EXPECT_EQ(answers[k].error, 0) << k;
    // Index 6 is 10.77.0.7. It got ...:01 and then ...:07 twice, and the repeated MAC counts once,
    // so it ends with two MACs.
    EXPECT_EQ(answers[k].macs.size(), k == 6 ? 2u : 1u) << k;
  }
  EXPECT_EQ(engine->Ask(Address(10, 77, 1, 1)).error, EINVAL);
  EXPECT_EQ(engine->Finish(), "");
  // Only after the engine is destroyed must the child be gone and the descriptors back to the
  // starting count.
  engine.reset();
  EXPECT_TRUE(ProcessState::NoChildLeft());
  EXPECT_EQ(ProcessState::OpenDescriptors(), before);
}

// Each script writes one bad line and then sleeps. Any fault has to come from reading that line,
// not from the helper exiting.
TEST(HelperArpEngineTest, ALineOutOfProtocolIsAFault) {
  ScratchFolder folder;
  struct Case {
    const char* body;
    const char* finish;
  } cases[] = {
      {"printf 'reply 10.77.0.1 %0200d\\n' 0\nsleep 5\n",
       "The ARP helper wrote a line that is not understood (a line of over 128 bytes), so devices may be missing "
       "from the list: scan again."},
      {"printf 'reply 10.77.0.1 %0200d' 0\nsleep 5\n",
       "The ARP helper wrote a line that is not understood (a line of over 128 bytes), so devices may be missing "
       "from the list: scan again."},
      {"echo 'reply 10.77.0.1 0a:c5:d2:e0:00:10'\nsleep 5\n",
       "The ARP helper wrote a line that is not understood (not a MAC: reply 10.77.0.1 0a:c5:d2:e0:00:10), so devices "
       "may be missing from the list: scan again."},
      {"printf 'hello\\033[2J\\n'\nsleep 5\n",
       "The ARP helper wrote a line that is not understood (not a reply, done or asked line: hello\\x1b[2J), so "
       "devices "
       "may be missing from the list: scan again."},
      {"i=10; while [ $i -le 74 ]; do echo \"reply 10.77.0.1 02:00:00:00:00:$i\"; i=$((i+1)); done\nsleep 5\n",
       "The ARP helper wrote a line that is not understood (too many devices at one address: reply 10.77.0.1 "
       "02:00:00:00:00:74), so devices may be missing from the list: scan again."},
      {"echo 'reply 10.77.0.200 0A:C5:D2:E0:00:10'\nsleep 5\n",
       "The ARP helper wrote a line that is not understood (an address not asked: reply 10.77.0.200 "
       "0A:C5:D2:E0:00:10), so devices may be missing from the list: scan again."},
      {"echo 'done 10.77.0.1'\necho 'done 10.77.0.1'\nsleep 5\n",
       "The ARP helper wrote a line that is not understood (a line after the address was done: done 10.77.0.1), so "
       "devices may be missing from the list: scan again."},
  };
  // The bad lines all concern .1 or name another address, yet the ask for .3 still fails with
  // EPIPE: one protocol fault ends the whole sweep.
  for (const Case& c : cases) {
    const std::string path = Script(folder, "fault", c.body);
    std::string why;
    auto engine = HelperArpEngine::Start(path, Sweep(Address(10, 77, 0, 1), 3), why);
    ASSERT_TRUE(engine) << why;
    EXPECT_EQ(engine->Ask(Address(10, 77, 0, 3)).error, EPIPE) << c.body;
    // The first two cases show the 128-byte limit applies with or without a newline. Lower-case
    // hex is not a MAC, and an escape byte is quoted as \x1b. Replies 10 to 74 are 65 lines, and
    // the 65th is the one named, so 64 devices per address is the most allowed.
    EXPECT_EQ(engine->Finish(), c.finish);
    EXPECT_TRUE(ProcessState::NoChildLeft());
  }
}

// With the sweep flag false, each Ask starts its own helper. The script checks that count ($6) is
// 1 and pace ($8) is 0, and answers for the address given as $4.
TEST(HelperArpEngineTest, LookUpsOneByOneStartAHelperEachAndBearManyAtOnce) {
  ScratchFolder folder;
  const int before = ProcessState::OpenDescriptors();
  // Its arguments: --interface eth0 --first A --count 1 --pace 0 --wait 200.
  const std::string path = Script(folder, "one",
                                  "[ \"$6\" = 1 ] && [ \"$8\" = 0 ] || exit 9\n"
                                  "case $4 in *.13) exit 0;; *.14) kill -9 $$;; esac\n"
                                  "echo \"reply $4 02:00:00:00:00:AA\"\necho \"done $4\"\n");
  std::string why;
  // The arguments are those of a look-up plan, with no first address or count; each Ask supplies
  // its own address.
  auto engine = HelperArpEngine::Start(path, {"eth0", 0, 0, 10, false}, why);
  ASSERT_TRUE(engine) << why;
  // 254 helpers run at once. .13 (index 12) exits 0 without a reply and .14 (index 13) is killed;
  // every other address gets ...:AA.
  const std::vector<ArpEngine::Answer> answers = AskAtOnce(*engine, Address(10, 77, 0, 1), 254);
  for (int k = 0; k < 254; ++k) {
    if (k == 12 || k == 13) {
      EXPECT_EQ(answers[k].error, EPIPE) << k;
      EXPECT_TRUE(answers[k].macs.empty());
    } else {
      EXPECT_EQ(answers[k].error, 0) << k;
      EXPECT_EQ(MacTexts(answers[k].macs), std::vector<std::string>{"02:00:00:00:00:AA"}) << k;
    }
  }
  // Both failing look-ups end early, and since they run concurrently either one's sentence may be
  // the one Finish reports.
  const std::string finish = engine->Finish();
  EXPECT_TRUE(finish ==
                  "The ARP helper ended before the sweep was complete, so devices may be missing from the list: scan "
                  "again." ||
              finish ==
                  "The ARP helper was killed (signal 9) before the sweep was complete, so devices may be missing from "
                  "the list: scan again.")
      << finish;
  EXPECT_TRUE(ProcessState::NoChildLeft());
  EXPECT_EQ(ProcessState::OpenDescriptors(), before);
}

TEST(HelperArpEngineTest, ALookUpsLineOutOfProtocolIsAFaultToo) {
  ScratchFolder folder;
  // The script answers for .9 whatever it was asked and then marks its own $4 done. The stray
  // reply must not be credited to the asked address.
  const std::string path = Script(folder, "other", "echo 'reply 10.77.0.9 02:00:00:00:00:AA'\necho \"done $4\"\n");
  std::string why;
  auto engine = HelperArpEngine::Start(path, {"eth0", 0, 0, 10, false}, why);
  ASSERT_TRUE(engine) << why;
  // The fault wins over the done line: the ask fails with EPIPE and has no MACs.
  const ArpEngine::Answer answer = engine->Ask(Address(10, 77, 0, 1));
  EXPECT_EQ(answer.error, EPIPE);
  EXPECT_TRUE(answer.macs.empty());
  EXPECT_EQ(engine->Finish(),
            "The ARP helper wrote a line that is not understood (an address not asked: reply 10.77.0.9 "
            "02:00:00:00:00:AA), so devices may be missing from the list: scan again.");
  EXPECT_TRUE(ProcessState::NoChildLeft());
}

// Usable runs the helper with --check and the adapter, and turns how it ends into one line for the
// person to read.
TEST(HelperArpEngineTest, UsableSaysWhyNotInOneLine) {
  ScratchFolder folder;
  // The script exits 0 only if its first three arguments are exactly --check --interface eth0.
  const std::string good = Script(folder, "good", "[ \"$1 $2 $3\" = '--check --interface eth0' ] || exit 9\n");
  const std::string noCap = Script(folder, "nocap",
                                   "echo 'vantrel-arp-helper: no packet socket on eth0: this program lacks "
                                   "CAP_NET_RAW' >&2\nexit 3\n");
  const std::string refuses =
      Script(folder, "refuses", "echo 'vantrel-arp-helper: lo is not an Ethernet adapter' >&2\nexit 2\n");
  // exec makes the sleep the child itself, so the 2 s limit has to end that process for
  // NoChildLeft to hold.
  const std::string hangs = Script(folder, "hangs", "exec sleep 30\n");
  struct Case {
    std::string path;
    bool usable;
    std::string why;
  } cases[] = {
      {good, true, ""},
      {"", false, "the ARP helper (vantrel-arp-helper) is not installed"},
      {folder / "missing", false, "the ARP helper is not installed at " + folder / "missing"},
      {noCap, false,
       "the ARP helper " + noCap + " does not hold CAP_NET_RAW: give it with sudo setcap cap_net_raw+ep " + noCap},
      {refuses, false, "the ARP helper refuses adapter eth0: lo is not an Ethernet adapter"},
      {hangs, false, "the ARP helper " + hangs + " did not answer within 2 s"},
  };
  for (const Case& c : cases) {
    // Starting from "stale" proves Usable always writes why, clearing it to empty when the helper
    // is usable.
    std::string why = "stale";
    EXPECT_EQ(HelperArpEngine::Usable(c.path, "eth0", why), c.usable) << c.path;
    EXPECT_EQ(why, c.why);
    EXPECT_TRUE(ProcessState::NoChildLeft());
  }
}

// The environment variable is taken as given, without checking that a file exists there.
TEST(HelperArpEngineTest, LocateTakesTheChosenHelperFirst) {
  ScopedVariable chosen("VANTREL_ARP_HELPER", "/opt/somewhere/vantrel-arp-helper");
  EXPECT_EQ(HelperArpEngine::Locate(), "/opt/somewhere/vantrel-arp-helper");
  ScopedVariable none("VANTREL_ARP_HELPER", nullptr);
  EXPECT_EQ(HelperArpEngine::Locate(), "");  // the test program has no helper beside it
}

// What a range sweep told its events, in order: "answered A MAC", "asked N",
// and last "finished PROBLEM|NOTASKED|ERROR".
class RangeEvents {
 public:
  // The three callbacks capture this. A RangeEvents must therefore outlive the sweep that calls
  // them, which is why each test declares events before sweep.
  RangeSweep::Events Events() {
    return {[this](Ipv4Address address, const std::vector<MacAddress>& macs) {
              for (const MacAddress& mac : macs) Add("answered " + address.Text() + " " + mac.Text(), false);
            },
            [this](std::size_t asked) { Add("asked " + std::to_string(asked), false); },
            [this](const std::string& problem, std::size_t notAsked, int error) {
              Add("finished " + problem + "|" + std::to_string(notAsked) + "|" + std::to_string(error), true);
            }};
  }
  // Everything told, once finished has come.
  std::vector<std::string> Finished() {
    std::unique_lock lock(mutex_);
    // Blocks until an event marked last has been added; the wait predicate handles a notify that
    // comes before the wait starts.
    changed_.wait(lock, [this] { return finished_; });
    return told_;
  }
  // Waits only for a count of events, so a test can act once a sweep is known to be under way.
  void WaitFor(std::size_t events) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return told_.size() >= events; });
  }

 private:
  // Every callback funnels through here under one lock, so told_ keeps the order in which the
  // sweep's threads called back.
  void Add(std::string event, bool last) {
    std::lock_guard lock(mutex_);
    // An event arriving after finished still gets recorded, with a prefix, so an equality check on
    // the whole list catches it.
    if (finished_) event = "after finished: " + event;
    told_.push_back(std::move(event));
    // Once set, finished_ stays set; a second finished event is recorded with the prefix and does
    // not reset anything.
    finished_ = finished_ || last;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> told_;
  bool finished_ = false;
};

// value() throws if the text does not parse, so only well-formed target texts are passed here.
RangeSweep::Plan RangePlan(const char* targets, int rate = 500) {
  std::string error;
  RangeSweep::Plan plan;
  plan.adapter = "eth0";
  plan.targets = Ipv4RangeList::Parse(targets, error).value();
  plan.rate = rate;
  return plan;
}

TEST(HelperArpEngineRangeTest, PassesOnEachNewAnswerAndTheProgressAndEndsQuietlyWhenAllWentWell) {
  ScratchFolder folder;
  const int before = ProcessState::OpenDescriptors();
  const std::string path = Script(folder, "good",
                                  "[ \"$*\" = '--interface eth0 --range 10.77.0.1-10.77.3.254,192.168.0.90 --rate "
                                  "5000 --wait 400' ] || exit 9\n"
                                  "echo 'asked 100'\n"
                                  "echo 'reply 10.77.0.10 0A:C5:D2:E0:00:10'\n"
                                  "echo 'reply 10.77.2.64 0A:C5:D2:E2:00:64'\n"
                                  "echo 'reply 10.77.0.10 0A:C5:D2:E0:00:10'\n"
                                  "echo 'asked 1023'\n"
                                  "echo 'reply 10.77.2.64 0A:C5:D2:E2:01:64'\n"
                                  "echo 'reply 192.168.0.90 0A:C5:D2:E3:00:90'\n");
  RangeEvents events;
  std::string why;
  // Targets total 1022 + 1 = 1023. After "asked 1023" and a clean exit nothing is left unasked, so
  // finished carries an empty problem, 0 and 0.
  auto sweep = HelperArpEngine::SweepRange(path, RangePlan("10.77.0.0/22,192.168.0.90", 5000), events.Events(), why);
  ASSERT_TRUE(sweep) << why;
  EXPECT_EQ(events.Finished(), (std::vector<std::string>{"asked 100", "answered 10.77.0.10 0A:C5:D2:E0:00:10",
                                                         "answered 10.77.2.64 0A:C5:D2:E2:00:64", "asked 1023",
                                                         "answered 10.77.2.64 0A:C5:D2:E2:01:64",
                                                         "answered 192.168.0.90 0A:C5:D2:E3:00:90", "finished |0|0"}));
  sweep.reset();
  EXPECT_TRUE(ProcessState::NoChildLeft());
  EXPECT_EQ(ProcessState::OpenDescriptors(), before);
}

// However the helper ends early, finished says it once, with how many
// targets it never asked and the errno an address would carry.
TEST(HelperArpEngineRangeTest, EveryWayTheHelperEndsEarlyIsOneSentenceAndTheTargetsLeft) {
  ScratchFolder folder;
  const char* missing = ", so devices may be missing from the list: scan again.";
  const struct {
    const char* body;
    std::string finished;
  } cases[] = {
      {"echo 'asked 300'\nkill -9 $$\n", "finished The ARP helper was killed (signal 9) before the sweep was complete" +
                                             std::string(missing) + "|722|" + std::to_string(EPIPE)},
      {"echo 'vantrel-arp-helper: cannot read replies: Invalid argument' >&2\nexit 1\n",
       "finished The ARP helper failed before the sweep was complete (cannot read replies: Invalid argument)" +
           std::string(missing) + "|1022|" + std::to_string(EPIPE)},
      {"echo 'vantrel-arp-helper: another sweep is asking on eth0 (waited 5 s for it): nothing sent' >&2\nexit 6\n",
       "finished Another ARP sweep was asking on eth0 (from this or another program), so this one could not be made: "
       "wait for it to end, then scan again.|1022|" +
           std::to_string(EPIPE)},
      {"echo 'asked 1000'\nexit 5\n", "finished The ARP helper ran out of time before the sweep was complete" +
                                          std::string(missing) + "|22|" + std::to_string(EPIPE)},
      {"echo 'asked 10'\necho 'vantrel-arp-helper: cannot send on eth0: Network is down' >&2\nexit 7\n",
       "finished The adapter eth0 went down or away during the ARP sweep (cannot send on eth0: Network is down)" +
           std::string(missing) + "|1012|" + std::to_string(ENETDOWN)},
      {"echo 'asked 1021'\nexit 0\n", "finished The ARP helper ended before the sweep was complete" +
                                          std::string(missing) + "|1|" + std::to_string(EPIPE)},
      // What is not understood ends the helper at once, not after its sleep.
      {"echo 'done 10.77.0.1'\nexec sleep 30\n",
       "finished The ARP helper wrote a line that is not understood (a line of the other mode: done 10.77.0.1)" +
           std::string(missing) + "|1022|" + std::to_string(EPIPE)},
      {"echo 'reply 10.77.4.1 0A:C5:D2:E0:00:10'\nexec sleep 30\n",
       "finished The ARP helper wrote a line that is not understood (an address not asked: reply 10.77.4.1 "
       "0A:C5:D2:E0:00:10)" +
           std::string(missing) + "|1022|" + std::to_string(EPIPE)},
      {"echo 'asked 5'\necho 'asked 5'\nexec sleep 30\n",
       "finished The ARP helper wrote a line that is not understood (progress that does not grow: asked 5)" +
           std::string(missing) + "|1017|" + std::to_string(EPIPE)},
      {"echo 'asked 1023'\nexec sleep 30\n",
       "finished The ARP helper wrote a line that is not understood (more asked than the range holds: asked 1023)" +
           std::string(missing) + "|1022|" + std::to_string(EPIPE)},
      {"printf 'reply 10.77.0.1 %0200d\\n' 0\nexec sleep 30\n",
       "finished The ARP helper wrote a line that is not understood (a line of over 128 bytes)" + std::string(missing) +
           "|1022|" + std::to_string(EPIPE)},
  };
  // Each case waits for finished and checks only the last event; destroying the sweep must then
  // leave no child.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string path = Script(folder, "ends", c.body);
    RangeEvents events;
    std::string why;
    // RangePlan's default rate of 500 is used here, unlike the good-sweep test.
    auto sweep = HelperArpEngine::SweepRange(path, RangePlan("10.77.0.0/22"), events.Events(), why);
    ASSERT_TRUE(sweep) << why;
    const std::vector<std::string> told = events.Finished();
    EXPECT_EQ(told.back(), c.finished);
    sweep.reset();
    EXPECT_TRUE(ProcessState::NoChildLeft());
  }
}

// Stop (or the sweep's end) ends the helper at once however long its sweep
// would have been, and leaves nothing behind; no event comes after finished.
TEST(HelperArpEngineRangeTest, StopEndsTheHelperAtOnceAndLeavesNothingBehind) {
  ScratchFolder folder;
  const int before = ProcessState::OpenDescriptors();
  // A background sleep plus a foreground one keeps the script alive far longer than the test, so
  // finished can only come from the engine ending it.
  const std::string path = Script(folder, "long",
                                  "echo 'asked 10'\necho 'reply 10.94.0.7 0A:C5:D2:E0:00:10'\n"
                                  "sleep 600 &\nsleep 600\n");
  // Stop followed by destruction, and destruction alone, must give the same events.
  for (const bool stop : {true, false}) {
    RangeEvents events;
    std::string why;
    auto sweep = HelperArpEngine::SweepRange(path, RangePlan("10.94.0.0/16", 10), events.Events(), why);
    ASSERT_TRUE(sweep) << why;
    // Two events (asked and answered) show the helper is running before it is stopped.
    events.WaitFor(2);
    if (stop) sweep->Stop();
    sweep.reset();  // joined: finished has come
    // A stop is not a failure: the problem is empty and the error 0, and 65534 hosts of the /16
    // minus 10 asked leaves 65524.
    EXPECT_EQ(events.Finished(),
              (std::vector<std::string>{"asked 10", "answered 10.94.0.7 0A:C5:D2:E0:00:10", "finished |65524|0"}));
    EXPECT_TRUE(ProcessState::NoChildLeft());
  }
  EXPECT_EQ(ProcessState::OpenDescriptors(), before);
}

TEST(HelperArpEngineRangeTest, WhatTheHelperWouldRefuseIsSaidBeforeItStarts) {
  ScratchFolder folder;
  // If any case ran this script it would leave a .ran file beside it, which the final check rules
  // out.
  const std::string path = Script(folder, "never", "touch \"$0.ran\"\n");
  RangeSweep::Plan bad = RangePlan("10.94.0.0/16");
  // A path-like adapter name is refused by the engine before any process is started.
  bad.adapter = "../x";
  std::string error;
  const struct {
    std::string path;
    RangeSweep::Plan plan;
    std::string why;
  } cases[] = {
      {"", RangePlan("10.94.0.0/16"), "the ARP helper (vantrel-arp-helper) is not installed"},
      {path, bad, "the ARP helper cannot sweep this: not an interface name: ../x"},
      {path, RangePlan("127.0.0.0/24"),
       "the ARP helper cannot sweep this: not a range to ask on a link: "
       "127.0.0.1-127.0.0.254"},
      {path, {"eth0", {}, 500, 400, {}, 0}, "no addresses to sweep"},
      {folder / "missing", RangePlan("10.94.0.0/16"),
       "the ARP helper " + folder / "missing" + " cannot be started: No such file or directory"},
  };
  for (const auto& c : cases) {
    RangeEvents events;
    std::string why;
    EXPECT_EQ(HelperArpEngine::SweepRange(c.path, c.plan, events.Events(), why), nullptr) << c.why;
    EXPECT_EQ(why, c.why);
  }
  // The empty-target case and the bad-adapter and loopback cases were all refused without the
  // script running.
  EXPECT_FALSE(std::ifstream(path + ".ran").good());
  EXPECT_TRUE(ProcessState::NoChildLeft());
}

// Whichever engine would carry it (the process's own packet socket asks
// without the helper's checks), a range holding addresses no link can have
// is refused before an adapter is looked at. The adapter does not exist, so
// that nothing could be sent even if the check went.
TEST(ArpEngineRangeTest, ARangeNoLinkCanHaveIsRefusedWhateverTheEngine) {
  const struct {
    const char* targets;
    const char* off;
  } cases[] = {
      {"127.0.0.0/16", "127.0.0.1-127.0.255.254"},
      {"0.0.0.0/24", "0.0.0.1-0.0.0.254"},
      {"10.94.0.0/24,224.0.0.1", "224.0.0.1"},
      {"239.255.255.0-240.0.0.9", "239.255.255.0-240.0.0.9"},
  };
  for (const auto& c : cases) {
    RangeSweep::Plan plan = RangePlan(c.targets);
    // The adapter name exists on no machine, so a range that passes the check still fails later.
    plan.adapter = "vt-absent9";
    RangeEvents events;
    std::string why;
    EXPECT_EQ(ArpEngine::SweepRange(plan, events.Events(), why), nullptr) << c.targets;
    // ArpEngine::SweepRange makes this check itself, so it holds whichever engine would have
    // carried the sweep.
    EXPECT_EQ(why, std::string("An ARP sweep asks on the cable, and no device there has ") + c.off +
                       " (this network, loopback or multicast): sweep the devices' own range.");
  }
  // A range a link can hold goes on to the adapter.
  RangeSweep::Plan plan = RangePlan("10.94.0.0/16");
  plan.adapter = "vt-absent9";
  RangeEvents events;
  std::string why;
  EXPECT_EQ(ArpEngine::SweepRange(plan, events.Events(), why), nullptr);
  // Some other reason is given for the missing adapter, but not the link-range sentence.
  EXPECT_EQ(why.find("An ARP sweep asks on the cable"), std::string::npos) << why;
}

}  // namespace
