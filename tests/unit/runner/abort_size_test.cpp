// The console's halves of the abort and frame-size tests through RunTest, against stations on the
// board's bus that play the peer by script.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talven.h>

#include <string>
#include <vector>

#include "board_thread.h"
#include "console_lines.h"
#include "console_requests.h"
#include "stream_frames.h"
#include "talven_board.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using can_board::Station;
using can_board::TalvenBoard;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// Gives each test an active board and an empty request record. The record is shared by the whole
// program, so SetUp takes and drops what earlier tests left in it; otherwise their requests would
// enter the counts and indexes checked here.
class Stations : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Activate();
    TakeConsoleRequests();
  }

  // Takes the record and so empties it: a second call sees only later writes, and a test that also
  // needs other requests has to call TakeConsoleRequests itself instead.
  std::vector<DWORD> WrittenIds() {
    std::vector<DWORD> ids;
    for (const Request& request : TakeConsoleRequests().requests) {
      if (request.code == TALVEN_IOCTL_WRITE) ids.push_back(request.Input<CAN_TRANSFER>().id);
    }
    return ids;
  }

  // Declared before the station, which is built on it and must be destroyed before it.
  TalvenBoard board;
  Station commander{board};  // acknowledges the command frame and stays at 500000 bit/s
};

// Off the bus while the writes wait: the first frame is withdrawn, the second sent once it can be.
TEST_F(Stations, TransmitAbortWithdrawsTheFirstFrameAndKeepsTheSecond) {
  Station listener(board, kTestBitrate);
  // A CAN frame is complete only when another station acknowledges it. With the listener off the
  // bus and the commander at a different bit rate nobody does, so the first write runs into its
  // time-out.
  listener.SetOnBus(false);
  const ConsoleRun run = RunTestInThread(9, 1000, kTestBitrate);
  EXPECT_EQ(run.result, 1);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly({"Aborted transfer with ID 1", "Not aborted transfer with ID 2",
                                                        "Done test, please check on PC app that message with ID 1 "
                                                        "was NOT received",
                                                        "and that message with ID 2 WAS received"}),
                                               Result(9, true))));
  // The listener returns only after the run is over. Frame 2, still waiting, can now be
  // acknowledged; if frame 1 had merely timed out without being withdrawn, it would arrive here
  // too and the list would have two entries.
  listener.SetOnBus(true);
  EXPECT_THAT(listener.ReceiveUntilSilent(300ms), ElementsAreArray({StreamFrame(2, false, 0)}));
  // The write with ID 0x2AA comes before the two frames of the numbered test itself.
  EXPECT_EQ(WrittenIds(), (std::vector<DWORD>{0x2AA, 1, 2}));
}

TEST_F(Stations, TransmitAbortFailsWhenTheFirstFrameIsSent) {
  Station listener(board, kTestBitrate);
  // The listener is on the bus from the start, so frame 1 is acknowledged and its write gives 0.
  // For this test success is the wrong outcome: it needs -12 to show an abort.
  const ConsoleRun run = RunTestInThread(9, 1000, kTestBitrate);
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.lines,
              ElementsAreArray(Then(Exactly({"TestTXAbort : got result 0 while expecting timeout (-12), aborting !"}),
                                    Result(9, false))));
  EXPECT_EQ(WrittenIds(), (std::vector<DWORD>{0x2AA, 1})) << "no second write";
}

// One row for the receive time-out test: how long the console asks to wait, when the read is
// really answered, and whether the console should accept the wait it measured.
struct WaitCase {
  const char* what;
  DWORD duration;
  std::chrono::milliseconds answeredAfter;  // the read scripted to time out then; negative: the driver's read
  bool passed;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.what;
}

class ReceiveAbort : public Stations, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ReceiveAbort, TheReadMustTimeOutNearItsLimit) {
  const WaitCase& c = GetParam();
  // The script is installed only for rows with a delay of 0 or more; at -1 ms the read reaches the
  // driver and times out by itself. Being declared outside the if, it stays installed until the
  // test body ends and thus covers the whole run.
  std::optional<ScriptedRequests> script;
  if (c.answeredAfter >= 0ms) {
    script.emplace([&](DWORD code, void* in, DWORD) -> std::optional<BOOL> {
      // Only the read is answered here. The other requests must still reach the driver, because
      // the run needs its set-up to take effect.
      if (code != TALVEN_IOCTL_READ) return std::nullopt;
      ce::clock::sleepFor(c.answeredAfter);
      // The time-out is reported in the transfer's result field while the request itself returns
      // TRUE, so the console sees a request that worked and a read that brought nothing.
      static_cast<CAN_TRANSFER*>(in)->result = CAN_ERR_TIMEOUT;
      return TRUE;
    });
  }
  const ConsoleRun run = RunTestInThread(10, c.duration, kTestBitrate);
  const std::string limit = std::to_string(c.duration);
  // The measured wait varies from run to run and is matched as any number, whereas the limit is
  // known and compared exactly.
  LineMatchers lines = {::testing::StrEq("Reading data with timeout " + limit), MatchesRegex("Did wait [0-9]+ ms")};
  if (c.passed) {
    lines.push_back(
        MatchesRegex("Timeout reading data as expected, wait value \\([0-9]+\\) is conform to expected "
                     "time \\(" +
                     limit + "\\)"));
  } else {
    lines.push_back(::testing::StrEq("Wait value is too far from timeout !"));
  }
  EXPECT_EQ(run.result, c.passed ? 1 : 0);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(lines, Result(10, c.passed))));
  const ConsoleRequests requests = TakeConsoleRequests();
  // Three requests precede the read, which is therefore at index 3. The count is asserted because
  // the next line indexes the vector.
  ASSERT_EQ(requests.requests.size(), 4u);
  const auto read = requests.requests[3].Input<CAN_TRANSFER>();
  EXPECT_EQ(read.timeout, c.duration);
  EXPECT_EQ(read.abortOnTimeout, 1u);
  EXPECT_EQ(read.length, 8u);
}

// Two rows miss the accepted range on opposite sides. At 700 ms the lower bound lies above 0, so
// an answer after 0 ms is too early; at 300 ms nothing can be too early, and the answer after 900
// ms is too late.
INSTANTIATE_TEST_SUITE_P(Waits, ReceiveAbort,
                         ::testing::Values(WaitCase{"the_drivers_own_time_out", 1000, -1ms, true},
                                           // Below 500 ms the lower bound is 0, not a wrapped difference.
                                           WaitCase{"a_short_duration", 300, -1ms, true},
                                           WaitCase{"answered_at_once_for_700_ms", 700, 0ms, false},
                                           WaitCase{"answered_after_900_ms_for_300_ms", 300, 900ms, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Stations, ReceiveAbortFailsOnAFrame) {
  // The frame waits for the console's bit rate, and then for its read.
  Station sender(board, kTestBitrate);
  // The frame is sent from a second thread, since RunTestInThread returns only when the run is
  // over and the frame has to arrive during it.
  auto peer = testsupport::BoardThread([&] { sender.Send({StreamFrame(0x123, false, 0)}); });
  const ConsoleRun run = RunTestInThread(10, 2000, kTestBitrate);
  peer.get();
  // A read that succeeds is the failure here: its result 0 means that a frame ended the wait
  // before the limit.
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly({"Reading data with timeout 2000",
                                                        "TestRXAbort: got result 0 while expecting timeout (-12), "
                                                        "aborting !"}),
                                               Result(10, false))));
}

TEST_F(Stations, TransmitSizeSendsEveryLengthWithThePattern) {
  Station listener(board, kTestBitrate);
  const ConsoleRun run = RunTestInThread(12, 1000, kTestBitrate);
  EXPECT_EQ(run.result, 1);
  std::vector<std::string> lines;
  for (int n = 0; n <= 8; ++n) lines.push_back("TestTXSize: Transmitted message with size " + std::to_string(n));
  lines.push_back("TestTXSize: Done test, please check on PC app that messages with sizes from 0 to 8 were received");
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly(lines), Result(12, true))));
  EXPECT_THAT(listener.ReceiveUntilSilent(300ms), ElementsAreArray(SizeSeries()));
  const ConsoleRequests requests = TakeConsoleRequests();
  // The twelve requests are three from before the numbered test and nine writes, one for each
  // length from 0 to 8, so index 3 is the first of these writes.
  ASSERT_EQ(requests.requests.size(), 12u);
  const auto write = requests.requests[3].Input<CAN_TRANSFER>();
  EXPECT_EQ(write.timeout, 1u);
  EXPECT_EQ(write.abortOnTimeout, 1u);
}

// No station at the test bit rate: the first frame does not go within its 1 ms.
TEST_F(Stations, TransmitSizeFailsOnTheFirstWriteThatDoesNotComplete) {
  // The commander stays at 500000 bit/s while the test runs at 1000000, so no station acknowledges
  // the frame of size 0 and no line about a transmitted message precedes the error.
  const ConsoleRun run = RunTestInThread(12, 1000, kTestBitrate);
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly({"TestTXSize: Failed in TALVEN_IOCTL_WRITE, error -12, "
                                                        "aborting test"}),
                                               Result(12, false))));
}

// One row for the receive size test. The lines for frames that conform are worked out from
// `frames` by the test, so `last` lists only what follows them.
struct SizeCase {
  const char* what;
  std::vector<can::CanFrame> frames;
  std::vector<std::string> last;  // the lines after the conform ones
  bool passed;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.what;
}

// Builds the lines of the second series, in which reads offer no room. The frame without data
// still fits and is received; each of the `refused` frames after it is reported as too large, so 8
// stands for the sizes 1 to 8.
std::vector<std::string> SmallBufferLines(int refused) {
  std::vector<std::string> lines{"TestRXSize: Received message with size 0"};
  for (int i = 0; i < refused; ++i)
    lines.push_back("TestRXSize: Failed in TALVEN_IOCTL_READ, error CAN_ERR_INSUFFICIENT_SPACE as expected");
  return lines;
}

class ReceiveSize : public Stations, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReceiveSize, ChecksTheDataThenRefusesWhatDoesNotFit) {
  const SizeCase& c = GetParam();
  Station sender(board, kTestBitrate);
  // The sender needs its own thread because it has to wait for a request that the console makes
  // during the run below.
  auto peer = testsupport::BoardThread([&] {
    // The peer pauses for the console to add its filter; here the filter is awaited.
    ASSERT_TRUE(AwaitConsoleRequest(TALVEN_IOCTL_ADD_FILTER));
    sender.Send(c.frames, 20ms);
  });
  const ConsoleRun run = RunTestInThread(13, 1000, kTestBitrate);
  peer.get();
  std::vector<std::string> lines;
  // Expects one conform line for each leading frame that equals the pattern frame of its position.
  // The size condition leaves the last frame to `last` and keeps the index in range: with the four
  // frames of a_wrong_byte, n = 0, 1 and 2 each add a line, then 3 + 1 < 4 is false. With nine
  // empty frames the comparison stops the loop at n = 1.
  for (int n = 0; n <= 8 && lines.size() + 1 < c.frames.size(); ++n) {
    if (c.frames[n] != SizedFrame(std::uint8_t(n))) break;
    lines.push_back("TestRXSize: Received message with size " + std::to_string(n) + ", data are conform");
  }
  lines.insert(lines.end(), c.last.begin(), c.last.end());
  EXPECT_EQ(run.result, c.passed ? 1 : 0);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly(lines), Result(13, c.passed))));
  // The accept-all filter is left for the runner's close, on every path.
  const std::vector<DWORD> codes = TakeConsoleRequests().Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), DWORD(TALVEN_IOCTL_ADD_FILTER)), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), DWORD(TALVEN_IOCTL_REMOVE_FILTER)), 0);
}

// The pattern holds the value i at index i, so in a_wrong_byte the bytes 0 and 1 pass and the 5 at
// index 2 is reported.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReceiveSize,
    ::testing::Values(SizeCase{"two_series", Then(SizeSeries(), SizeSeries()), SmallBufferLines(8), true},
                      SizeCase{"a_wrong_byte",
                               {SizedFrame(0), SizedFrame(1), SizedFrame(2), SizedFrame(3, {0, 1, 5})},
                               {"TestRXSize: Data at index 2:0x5 is not valid, aborting test"},
                               false},
                      // A read that brings fewer bytes than it offered room for
                      // leaves the rest of the buffer unwritten, not conform.
                      SizeCase{"frames_without_data",
                               std::vector<can::CanFrame>(9, SizedFrame(0)),
                               {"TestRXSize: Data at index 0:0xff is not valid, aborting test"},
                               false},
                      // The frame without data must come first in the second series.
                      SizeCase{"data_at_step_0",
                               Then(SizeSeries(), {SizedFrame(1)}),
                               {"TestRXSize: Failed in TALVEN_IOCTL_READ, error -21, aborting test"},
                               false}),
    [](const auto& info) { return std::string(info.param.what); });

// A driver that delivers a frame with data into no room at all fails the test; so does a refused filter,
// reported on the debug channel only.
TEST_F(Stations, ReceiveSizeFailsOnTheDriversFaults) {
  // The nine conform reads are followed by reads without room. The first stands for the empty
  // frame and may succeed; the second should be refused, but the script answers it with result 0
  // as well, hence the "error 0" in the last line.
  std::vector<std::string> lines;
  for (int n = 0; n <= 8; ++n)
    lines.push_back("TestRXSize: Received message with size " + std::to_string(n) + ", data are conform");
  lines.push_back("TestRXSize: Received message with size 0");
  lines.push_back("TestRXSize: Unexepected error 0 in TALVEN_IOCTL_READ, aborting test");
  {
    // Whatever room a read offers, it fills with the pattern.
    ScriptedRequests delivering([](DWORD code, void* in, DWORD) -> std::optional<BOOL> {
      if (code != TALVEN_IOCTL_READ) return std::nullopt;
      auto* transfer = static_cast<CAN_TRANSFER*>(in);
      for (DWORD i = 0; i < transfer->length; ++i) transfer->data[i] = static_cast<BYTE>(i);
      transfer->result = 0;
      return TRUE;
    });
    EXPECT_THAT(RunTestInThread(13, 1000, kTestBitrate).lines,
                ElementsAreArray(Then(Exactly(lines), Result(13, false))));
  }
  // The block above has already destroyed the first script. Its destructor clears the one slot
  // that all scripts share, so it has to run before this script is installed.
  ScriptedRequests refusing([](DWORD code, void*, DWORD) -> std::optional<BOOL> {
    // Here the request itself fails, unlike a read that returns TRUE with an error in its result
    // field.
    if (code == TALVEN_IOCTL_ADD_FILTER) return FALSE;
    return std::nullopt;
  });
  EXPECT_THAT(RunTestInThread(13, 1000, kTestBitrate).lines, ElementsAreArray(Result(13, false)));
  EXPECT_EQ(board.DebugLines(), std::vector<std::string>{"TestRXSize: Failed in TALVEN_IOCTL_ADD_FILTER"});
}

}  // namespace
}  // namespace runner_test
