// The numbered bus tests as an operator or a script runs them: a board process, the PC peer
// (`boardsim peer`) on its bus, and the console program once per test, one run after another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "test_catalog.h"

namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::BoardProcess;
using testsupport::ChildProcess;
using testsupport::ProcessResult;

class ScriptOnBoard : public ::testing::Test {
 protected:
  explicit ScriptOnBoard(BoardProcess::Clock clock = BoardProcess::Clock::virtualTime) : board_(clock) {}
  void SetUp() override { ASSERT_EQ(Console({"--activate"}).status, 0); }

  ProcessResult Console(std::vector<std::string> words) {
    words.insert(words.begin(), "VELMORA");
    return testsupport::runProgram(words, {board_.environment()}, {}, 60s);
  }

  ProcessResult RunTest(int testId, std::uint32_t bitrate, std::uint32_t duration = 1000) {
    return Console({"--runtest", "--testId", std::to_string(testId), "--duration", std::to_string(duration),
                    "--bitrate", std::to_string(bitrate)});
  }

  void StartPeer(std::vector<std::string> options = {}) {
    std::vector<std::string> words{"boardsim", "peer", "--dir", board_.directory().string()};
    words.insert(words.end(), options.begin(), options.end());
    peer_.emplace(words);
  }

  // The peer's next line that starts with `prefix`; the lines before it are passed over.
  std::string PeerLine(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return {};
      const std::string line = peer_->readLine(left);
      if (line.empty() || line.starts_with(prefix)) return line;
    }
  }

  BoardProcess board_;
  std::optional<ChildProcess> peer_;
};

// In real time, so that the streams at full bus rate keep both clocks covered: each station keeps up with
// the bus while the host schedules it.
class Throughput : public ScriptOnBoard, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  Throughput() : ScriptOnBoard(BoardProcess::Clock::realTime) {}
};

// The runs follow each other at once, as in a script: each command frame finds the peer waiting again,
// also when it is still checking the previous test's frames.
TEST_P(Throughput, AllFourPassOnBothStationsOneAfterAnother) {
  StartPeer();
  ASSERT_EQ(PeerLine("waiting"), "waiting for a command frame at 500000 bit/s");
  std::vector<ProcessResult> runs;
  for (int testId = 0; testId < 4; ++testId) runs.push_back(RunTest(testId, GetParam()));

  for (int testId = 0; testId < 4; ++testId) {
    SCOPED_TRACE(testId);
    const ProcessResult& run = runs[testId];
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("*** SUCCESS **********\r\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Seq jumped")));
    const std::string verdict = PeerLine("test " + std::to_string(testId) + " verdict: ");
    EXPECT_THAT(verdict, EndsWith(", PASS"));
    if (testId % 2) {
      EXPECT_THAT(verdict, HasSubstr(" frames received, 0 sequence jumps, "));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bitrates, Throughput, ::testing::Values(500000, 1000000),
                         [](const auto& info) { return std::to_string(info.param); });

class EveryOtherTest : public ScriptOnBoard, public ::testing::WithParamInterface<std::uint32_t> {};

// Entries 4 to 14 in catalog order (local priority, once on, stays on: 14 comes last). Each run waits for
// the peer's verdict: after 8, 9 and 14 the console's frames wait in its controller until the peer, off
// the bus meanwhile, has taken them. The filter test needs a second for its passes beyond the reserve.
TEST_P(EveryOtherTest, PassesOnBothStations) {
  StartPeer();
  ASSERT_EQ(PeerLine("waiting"), "waiting for a command frame at 500000 bit/s");
  for (int testId = 4; testId <= MAX_TEST_ID; ++testId) {
    SCOPED_TRACE(testId);
    const ProcessResult run = RunTest(testId, GetParam(), testId == 11 ? 2000 : 1000);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("*** SUCCESS **********\r\n"));
    const std::string verdict = PeerLine("test " + std::to_string(testId) + " verdict: ");
    if (testId == 10) {
      EXPECT_EQ(verdict, "test 10 verdict: silent for 1 s");  // the console judges its own wait
    } else {
      EXPECT_THAT(verdict, EndsWith(", PASS"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bitrates, EveryOtherTest, ::testing::Values(500000, 1000000),
                         [](const auto& info) { return std::to_string(info.param); });

TEST_F(ScriptOnBoard, AQuietPeerPlaysOnceAndExitsWithItsVerdict) {
  StartPeer({"--once", "--quiet"});
  // A quiet peer does not say when it has joined the bus; the board's status lists it from then on.
  while (board_.boardsim({"status"}).out.find("(boardsim peer)") == std::string::npos)
    std::this_thread::sleep_for(10ms);
  const ProcessResult run = RunTest(3, 500000);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(peer_->readLine(), "test 3 \"TX Throughput (Extended ID)\" at 500000 bit/s for 1 s");
  EXPECT_THAT(peer_->readLine(), EndsWith(", PASS"));
  EXPECT_EQ(peer_->readLine(), "");
  EXPECT_EQ(peer_->wait(), 0);
}

// A fault makes a numbered test fail on both sides, and says so: every frame the peer sends is corrupted,
// so the console reads nothing and the peer's verdict names the error frames it saw. Without the fault the
// same test passes, before and after.
TEST_F(ScriptOnBoard, ANumberedTestFailsOnBothStationsWhileAFaultIsSet) {
  StartPeer();
  ASSERT_EQ(PeerLine("waiting"), "waiting for a command frame at 500000 bit/s");
  constexpr int kPeerSends = 13;
  struct Case {
    std::vector<std::string> fault;
    bool passes;
  };
  const Case cases[] = {
      {{}, true},
      {{"corrupt", "--station", "peer", "--every", "1"}, false},
      {{"clear"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.empty() ? "no fault" : c.fault[0]);
    if (!c.fault.empty()) {
      std::vector<std::string> words{"fault"};
      words.insert(words.end(), c.fault.begin(), c.fault.end());
      ASSERT_EQ(board_.boardsim(words).status, 0);
    }
    const ProcessResult run = RunTest(kPeerSends, 500000);
    const std::string verdict = PeerLine("test 13 verdict: ");
    if (c.passes) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_THAT(run.out, HasSubstr("*** SUCCESS **********\r\n"));
      EXPECT_EQ(verdict, "test 13 verdict: 18 frames sent, PASS");
    } else {
      EXPECT_EQ(run.status, 255) << run.out;
      EXPECT_THAT(run.out, HasSubstr("*** FAILURE !!! ******\r\n"));
      EXPECT_THAT(verdict, HasSubstr("; the peer saw "));
      EXPECT_THAT(verdict, EndsWith(" bit) on the bus, FAIL"));
    }
  }
}

TEST_F(ScriptOnBoard, ThePeerEndsWhenTheBoardStops) {
  StartPeer();
  ASSERT_EQ(PeerLine("waiting"), "waiting for a command frame at 500000 bit/s");
  ASSERT_EQ(board_.boardsim({"stop"}).status, 0);
  EXPECT_EQ(peer_->wait(), 1);
  board_.start();
}

}  // namespace
