// The numbered bus tests on a board whose clock is virtual, as a script runs them: a board process
// (boardsim start --clock virtual), the PC peer, a bus monitor (boardsim dump) and one console run per test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pattern.h"
#include "process.h"
#include "sanitized.h"
#include "test_catalog.h"

namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testsupport::BoardProcess;
using testsupport::ChildProcess;
using testsupport::ProcessResult;

// Every duration is board time, and the same script gives the same bytes at the same bus times on every
// run, which a bus monitor shows.
class VirtualScript : public ::testing::Test {
 protected:
  // How long in host time a program may take to run or to say its next line before the test gives up on
  // it: a guard against a hang only, as board time follows the host's load. (A remote-frame test of 3 s at
  // 1 Mbit/s took over 30 s beside a build on 2 CPUs.)
  static constexpr std::chrono::seconds kHostLimit{300};

  struct Run {
    int testId;
    std::uint32_t bitrate;
    std::optional<std::uint32_t> duration;              // none: the console's default
    bool reloadDriver = false;                          // --deactivate and --activate first
    std::vector<std::vector<std::string>> before = {};  // programs run first (boardsim fault ...)
  };
  struct Outcome {
    std::vector<ProcessResult> console;
    std::vector<std::string> verdicts;  // the peer's, one per run
    std::vector<std::string> peer;      // everything the peer said
    std::vector<std::string> dump;      // every frame on the bus, with its time, when monitored
    std::vector<ProcessResult> after;   // the programs run after the tests
  };
  enum class Monitor { no, yes };
  // yes: each run after the peer's verdict on the one before, as tools/demo does; no: back to back.
  enum class AwaitVerdicts { yes, no };

  // `after`: programs run once the tests are done, before the board stops.
  static Outcome Play(const std::vector<Run>& runs, Monitor monitor = Monitor::no,
                      AwaitVerdicts await = AwaitVerdicts::yes,
                      const std::vector<std::vector<std::string>>& after = {}) {
    const BoardProcess board;
    const std::string dir = board.directory().string();
    const auto console = [&](std::vector<std::string> words) {
      words.insert(words.begin(), "VELMORA");
      return testsupport::runProgram(words, {board.environment()}, {}, kHostLimit);
    };
    const auto program = [&](const std::vector<std::string>& words) {
      return testsupport::runProgram(words, {board.environment()}, {}, 300s);
    };
    Outcome outcome;
    EXPECT_EQ(console({"--activate"}).status, 0);
    std::optional<ChildProcess> dump;
    std::thread dumpReader;
    if (monitor == Monitor::yes) {
      dump.emplace(std::vector<std::string>{"boardsim", "dump", "--dir", dir}, std::vector<std::string>{},
                   ChildProcess::Errors::readable);
      // A monitor takes no part in the clock either: until it has joined, the board's frames pass it by.
      EXPECT_THAT(dump->readErrorLine(), HasSubstr("listening on the bus"));
      // Read as it comes: a monitor takes no part in the clock, and one that is not read loses frames.
      dumpReader = std::thread([&] {
        for (std::string line = dump->readLine(kHostLimit); !line.empty(); line = dump->readLine(kHostLimit))
          outcome.dump.push_back(line);
      });
    }
    ChildProcess peer({"boardsim", "peer", "--dir", dir});
    EXPECT_EQ(peer.readLine(), "waiting for a command frame at 500000 bit/s");
    // The peer's lines up to its verdict on `run`.
    const auto readVerdict = [&](const Run& run) {
      const std::string verdict = "test " + std::to_string(run.testId) + " verdict: ";
      std::string line;
      do {
        line = peer.readLine(kHostLimit);
        outcome.peer.push_back(line);
      } while (!line.empty() && !line.starts_with(verdict));
      outcome.verdicts.push_back(line);
    };
    // Read as they come, so that a full pipe never stops the peer.
    std::thread verdictReader;
    if (await == AwaitVerdicts::no)
      verdictReader = std::thread([&] {
        for (const Run& run : runs) readVerdict(run);
      });
    for (const Run& run : runs) {
      std::vector<std::string> words{"--runtest", "--testId", std::to_string(run.testId), "--bitrate",
                                     std::to_string(run.bitrate)};
      if (run.duration) words.insert(words.end(), {"--duration", std::to_string(*run.duration)});
      for (const auto& words : run.before) EXPECT_EQ(program(words).status, 0) << words[1];
      if (run.reloadDriver) {
        EXPECT_EQ(console({"--deactivate"}).status, 0);
        EXPECT_EQ(console({"--activate"}).status, 0);
      }
      outcome.console.push_back(console(words));
      if (await == AwaitVerdicts::yes) readVerdict(run);
    }
    if (verdictReader.joinable()) verdictReader.join();
    for (const auto& words : after) outcome.after.push_back(program(words));
    // The monitor has heard every frame once the board stops.
    EXPECT_EQ(board.boardsim({"stop"}).status, 0);
    if (dumpReader.joinable()) dumpReader.join();
    return outcome;
  }
};

// Every numbered test at both bit rates at its default duration (10 s of board time, from nothing to about
// as much host time each), and a script with a few of each kind of test. A full-rate stream costs host
// time per frame, and sanitized and emulated builds run many times slower: there only tests 0 and 1 run, at
// 1 Mbit/s for a second (the peer's durations are whole seconds), and the script has the three tests that
// stream least, the abort tests' time limits among them.
#if defined(TESTS_SANITIZED) || defined(__arm__)
constexpr std::optional<std::uint32_t> kNumberedDuration = 1000;
const auto kNumberedTests = ::testing::Values(0, 1);
const auto kNumberedBitrates = ::testing::Values(1000000u);
const std::vector<int> kScriptTests = {0, 9, 10};
constexpr std::uint32_t kBackToBackDuration = 1000;
#else
constexpr std::optional<std::uint32_t> kNumberedDuration;  // the console's default
const auto kNumberedTests = ::testing::Range(0, TEST_COUNT);
const auto kNumberedBitrates = ::testing::Values(500000u, 1000000u);
const std::vector<int> kScriptTests = {0, 1, 4, 8, 9, 10, 11, 14};
constexpr std::uint32_t kBackToBackDuration = 3000;  // the README's
#endif
// Its four passes take a second less than the duration.
constexpr std::uint32_t kShortestFilterDuration = 2000;
constexpr std::uint32_t kDefaultDuration = 10000;

class VirtualNumberedTest : public VirtualScript,
                            public ::testing::WithParamInterface<std::tuple<int, std::uint32_t>> {};

TEST_P(VirtualNumberedTest, PassesOnBothStations) {
  const auto [testId, bitrate] = GetParam();
  const Outcome outcome = Play({{testId, bitrate, kNumberedDuration}});
  const std::uint32_t duration = kNumberedDuration.value_or(kDefaultDuration);
  EXPECT_EQ(outcome.console[0].status, 0) << outcome.console[0].out;
  EXPECT_THAT(outcome.console[0].out, HasSubstr("duration " + std::to_string(duration) + " ms"));
  EXPECT_THAT(outcome.console[0].out, HasSubstr("*** SUCCESS **********\r\n"));
  if (testId == 10) {
    // The console judges its own wait.
    EXPECT_EQ(outcome.verdicts[0], "test 10 verdict: silent for " + std::to_string(duration / 1000) + " s");
  } else {
    EXPECT_THAT(outcome.verdicts[0], EndsWith(", PASS"));
  }
}

INSTANTIATE_TEST_SUITE_P(Tests, VirtualNumberedTest, ::testing::Combine(kNumberedTests, kNumberedBitrates),
                         [](const auto& info) {
                           return "test" + std::to_string(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Numbered tests of every kind, twice on fresh boards: the same console
// output, the same peer lines, the same frames at the same nanosecond.
TEST_F(VirtualScript, TwoRunsOfAScriptGiveTheSameBytesAtTheSameTimes) {
  std::vector<Run> runs;
  for (int testId : kScriptTests) runs.push_back({testId, 500000, testId == 11 ? 2000u : 1000u});
  const Outcome first = Play(runs, Monitor::yes);
  const Outcome second = Play(runs, Monitor::yes);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].testId);
    EXPECT_EQ(first.console[i].status, 0) << first.console[i].out;
    EXPECT_THAT(first.console[i].out, HasSubstr("*** SUCCESS **********\r\n"));
    EXPECT_EQ(first.console[i].out, second.console[i].out);
  }
  EXPECT_EQ(first.peer, second.peer);
  EXPECT_GT(first.dump.size(), 1000u);
  EXPECT_EQ(first.dump, second.dump);
}

// Faults on a virtual board are as deterministic as the rest: two runs of a script with corrupted frames
// and an unacknowledged write give the same dump, error frames and all. The write's two seconds of ACK
// errors reach the monitor in one run of more error frames than its outbox holds: the board's time waits
// for it instead of dropping any, so the dump has every error frame that the status counts.
TEST_F(VirtualScript, TwoRunsOfAFaultScriptGiveTheSameDump) {
  const std::vector<Run> runs = {{9, 500000, 1000u, false, {{"boardsim", "fault", "corrupt", "--every", "3"}}}};
  const std::vector<std::vector<std::string>> after = {
      {"boardsim", "fault", "clear"},
      {"boardsim", "fault", "unplug", "peer"},
      {"VELMORA", "--write", "--timeout", "2000", "--abort", "1"},
      {"boardsim", "status"},
  };
  const Outcome first = Play(runs, Monitor::yes, AwaitVerdicts::yes, after);
  const Outcome second = Play(runs, Monitor::yes, AwaitVerdicts::yes, after);
  // The write is not acknowledged: VELMORA says so and exits 255.
  const int statuses[] = {0, 0, 255, 0};
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(first.after[i].status, statuses[i]) << after[i][1];
  EXPECT_THAT(first.after[2].out, HasSubstr("Done iocontrol, result -12"));
  EXPECT_EQ(first.console[0].out, second.console[0].out);
  EXPECT_EQ(first.peer, second.peer);
  EXPECT_EQ(first.dump, second.dump);
  const std::string& status = first.after.back().out;
  const auto counted = testsupport::Pattern(R"((\d+) error frames)").search(status);
  ASSERT_TRUE(counted) << status;
  const auto errorFrames = std::count_if(first.dump.begin(), first.dump.end(), [](const std::string& line) {
    return line.find(" can0 2000") != std::string::npos;
  });
  EXPECT_EQ(errorFrames, std::stol((*counted)[1]));
  EXPECT_GT(errorFrames, 8192) << "more than a monitor's outbox holds";
}

// Tests 4 to 14 one after the other with no pause, as a script that does not wait for the peer runs them:
// each test takes up the bus where the one before left it.
TEST_F(VirtualScript, TestsBackToBackPassOnBothStations) {
  for (std::uint32_t bitrate : {500000u, 1000000u}) {
    SCOPED_TRACE(bitrate);
    std::vector<Run> runs;
    for (int testId = 4; testId <= 14; ++testId)
      runs.push_back({testId, bitrate, std::max(kBackToBackDuration, testId == 11 ? kShortestFilterDuration : 0u)});
    const Outcome outcome = Play(runs, Monitor::no, AwaitVerdicts::no);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(runs[i].testId);
      EXPECT_EQ(outcome.console[i].status, 0) << outcome.console[i].out;
      if (runs[i].testId == 10)
        EXPECT_THAT(outcome.verdicts[i], HasSubstr("verdict: silent for "));
      else
        EXPECT_THAT(outcome.verdicts[i], EndsWith(", PASS"));
    }
  }
}

// Local priority stays on after test 14, as its console half leaves it: test 8 right after it passes on the
// console, and the peer's FAIL says why and what clears it; after a reload of the driver test 8 passes.
TEST_F(VirtualScript, PriorityAfterLocalPriorityFailsOnThePeerUntilTheDriverIsLoadedAgain) {
  const Outcome right =
      Play({{14, 500000, kBackToBackDuration}, {8, 500000, kBackToBackDuration}}, Monitor::no, AwaitVerdicts::no);
  for (const ProcessResult& console : right.console) EXPECT_EQ(console.status, 0) << console.out;
  EXPECT_THAT(right.verdicts[0], EndsWith(", PASS"));
  EXPECT_THAT(right.verdicts[1],
              HasSubstr(" out of order; test 14 left local priority on in the console's controller"));
  EXPECT_THAT(right.verdicts[1], EndsWith("reload it with VELMORA --deactivate and VELMORA --activate, FAIL"));

  // The reload waits for the peer's verdict on test 14: it would take the frames still queued with it.
  const Outcome reloaded = Play({{14, 500000, kBackToBackDuration}, {8, 500000, kBackToBackDuration, true}});
  EXPECT_EQ(reloaded.console[1].status, 0) << reloaded.console[1].out;
  EXPECT_THAT(reloaded.verdicts[1], EndsWith(" in order, PASS"));
}

}  // namespace
