// RunTest: its checks before the device, the banners, the command frame to the peer and the bit rates,
// and its failures, against an in-process board with TALVEN and a station on its bus.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talven.h>

#include <string>
#include <vector>

#include "board_thread.h"
#include "console.h"
#include "command_frame.h"
#include "console_requests.h"
#include "talven_board.h"
#include "test_runner.h"
#include "text.h"
#include "then.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using can_board::Lines;
using can_board::Station;
using can_board::TalvenBoard;
using ::testing::ElementsAreArray;

// Refusals that list the tests are compared with this line by line, so a renamed or added test has
// to be entered here too. Its last ID, 14, is the maximum that the messages for 15 and 127 quote.
const std::vector<std::string> kTestList = {
    "Available tests:",
    "  - 00: RX Throughput (Standard ID)",
    "  - 01: TX Throughput (Standard ID)",
    "  - 02: RX Throughput (Extended ID)",
    "  - 03: TX Throughput (Extended ID)",
    "  - 04: RX Remote frames (Standard ID)",
    "  - 05: TX Remote frames (Standard ID)",
    "  - 06: RX Remote frames (Extended ID)",
    "  - 07: TX Remote frames (Extended ID)",
    "  - 08: TX Priority",
    "  - 09: TX Abort",
    "  - 10: RX Abort",
    "  - 11: Filters",
    "  - 12: TX with various buffer sizes",
    "  - 13: RX with various buffer sizes",
    "  - 14: TX Test local priority",
};

// The banner between asterisk lines of its own width.
std::vector<std::string> StartBanner(const std::string& banner) {
  // The asterisk lines take their length from the banner, so they follow the digits in it: a bit
  // rate of 2000 makes all three lines two characters shorter than 125000 does.
  return {std::string(banner.size(), '*'), banner, std::string(banner.size(), '*')};
}

std::vector<std::string> ResultBanner(const std::string& id, bool passed) {
  return {"**********************", "*** TEST RESULT ******", "*** TEST ID " + id + " ******",
          passed ? "*** SUCCESS **********" : "*** FAILURE !!! ******", "**********************"};
}

// What one run left behind: the return value of RunTest or of wmain, and the captured console
// output split into lines.
struct Outcome {
  int result;
  std::vector<std::string> lines;
};

Outcome RunConsoleTest(signed char testId, DWORD duration, DWORD bitrate) {
  // The result is dropped on purpose: this takes away what earlier runs recorded, so that a test
  // that looks at the requests afterwards finds its own run's from index 0.
  TakeConsoleRequests();
  ce::ConsoleCapture capture;
  const int result = RunTest(testId, duration, bitrate);
  return {result, Lines(capture.text())};
}

// The console's main routine with "--runtest" and `words`, as the program is started.
Outcome RunCommandLine(const std::vector<std::string>& words) {
  // argv[0] is the program's name, as at a real start; the words of the case follow "--runtest".
  std::vector<std::u16string> text{u"VELMORA", u"--runtest"};
  for (const std::string& word : words) text.push_back(ce::utf8ToUtf16(word));
  // The pointers lead into the strings of `text`, so `text` has to be complete before the first
  // one is taken: a later push_back could move the strings and leave the pointers dangling.
  std::vector<WCHAR*> argv;
  for (std::u16string& word : text) argv.push_back(word.data());
  // argv ends in a null pointer that argc does not count, which is why wmain gets the size of
  // `text` and not that of `argv`.
  argv.push_back(nullptr);
  TakeConsoleRequests();
  ce::ConsoleCapture capture;
  const int status = wmain(int(text.size()), argv.data());
  return {status, Lines(capture.text())};
}

// Each test gets a new board. The driver is not there until the test calls Activate(), which the
// test of the failing open leaves out.
class Runner : public ::testing::Test {
 protected:
  TalvenBoard board;
};

// The words come after "--runtest"; the lines are the whole output expected, not a part of it.
struct Refusal {
  std::vector<std::string> words;
  std::vector<std::string> lines;
};

// The board is active and a station listens, so an open or a frame would be possible and would
// show. The row with both test ID 15 and bit rate 0 fixes the order of the checks: only the ID is
// reported.
TEST_F(Runner, RefusesBeforeOpeningTheDeviceAndSendsNothing) {
  board.Activate();
  Station station(board);
  const Refusal refusals[] = {
      {{}, kTestList},
      {{"--testId", "15"}, Then({"Test ID 15 is not valid (max 14) !"}, kTestList)},
      {{"--testId", "127"}, Then({"Test ID 127 is not valid (max 14) !"}, kTestList)},
      {{"--testId", "200"}, kTestList},  // -56 as a signed byte
      {{"--testId", "15", "--bitrate", "0"}, Then({"Test ID 15 is not valid (max 14) !"}, kTestList)},
      {{"--testId", "0", "--bitrate", "0"}, {"RunTest: Bitrate 0 is not valid for a test"}},
      {{"--testId", "1", "--duration", "0"}, {"RunTest: Duration 0 ms is not valid for a test"}},
      {{"--testId", "4", "--duration", "0"}, {"RunTest: Duration 0 ms is not valid for a test"}},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(::testing::PrintToString(refusal.words));
    const Outcome outcome = RunCommandLine(refusal.words);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_THAT(outcome.lines, ElementsAreArray(refusal.lines));
    const ConsoleRequests requests = TakeConsoleRequests();
    EXPECT_TRUE(requests.opened.empty());
    EXPECT_TRUE(requests.requests.empty());
  }
  // One wait after the loop covers all the refusals, as the station was on the bus throughout.
  EXPECT_EQ(station.Receive(200ms), std::nullopt);
}

// The board is not activated here. The open comes before the start banner, so the two failure
// lines are all the output, and RunTest returns 0.
TEST_F(Runner, WithoutTheDriverTheOpenFails) {
  const Outcome outcome = RunConsoleTest(0, 1000, 500000);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.lines, ElementsAreArray({"Failed in CreateFile (filename tlv1:)",
                                               "RunTest: Failed in OpenTALVENFile, check that driver is activated"}));
}

// The command's bytes are the test ID, the bit time in microseconds and the duration in seconds,
// the last two cut to their low byte. For 125000 bit/s and 10000 ms they are 1000000 / 125000 = 8
// and 10000 / 1000 = 10.
struct CommandCase {
  signed char testId;
  DWORD duration;
  DWORD bitrate;
  std::string banner;
  std::array<std::uint8_t, 3> command;
  DWORD reached;  // what the controller makes of the test bit rate
};

// GoogleTest finds this overload through the type's namespace and uses it to print the parameter.
// The test ID is converted to int because a signed char would be written as a character.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << "test " << int(c.testId) << " at " << c.bitrate << " bit/s for " << c.duration << " ms";
}

class CommandFrame : public Runner, public ::testing::WithParamInterface<CommandCase> {};

// The station acknowledges the command frame but stays at 500000 bit/s, so the console's first frame of
// the transmit test finds no station and times out.
TEST_P(CommandFrame, GoesOutAt500000ThenTheBusStaysAtTheTestBitrate) {
  const CommandCase& c = GetParam();
  board.Activate();
  Station station(board);
  // RunConsoleTest keeps this thread busy until the run is over, so the station receives on
  // another one, started beforehand.
  auto heard = testsupport::BoardThread([&] { return station.Receive(); });
  const Outcome outcome = RunConsoleTest(c.testId, c.duration, c.bitrate);

  const std::optional<can::CanFrame> command = heard.get();
  // Stops the test here if no frame came, since the checks below dereference the optional.
  ASSERT_TRUE(command);
  EXPECT_EQ(command->id, 0x2AAu);
  EXPECT_FALSE(command->extended);
  EXPECT_FALSE(command->remote);
  ASSERT_EQ(command->length, 3);
  EXPECT_EQ((std::array<std::uint8_t, 3>{command->data[0], command->data[1], command->data[2]}), c.command);
  // The peer reads it as the console meant it.
  const std::optional<peer::TestCommand> read = peer::commandIn(*command);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->testId, c.testId);
  EXPECT_EQ(read->bitTime, c.command[1]);
  // The peer knows only the byte: a test of 300 s reaches it as 300 - 256 = 44 s.
  EXPECT_EQ(read->duration, std::chrono::seconds(c.command[2]));
  // The bit rate can be recovered only if nothing was lost on the way. 125000 gives 8, and 1000000
  // / 8 is 125000 again; 2000 gives 500, which is not the 244 sent, so the comparison is left out.
  if (1000000 % c.bitrate == 0 && c.command[1] == 1000000 / c.bitrate) {
    EXPECT_EQ(read->bitrate(), c.bitrate) << "a bit time of whole microseconds that fits its byte";
  }

  const std::string rate = std::to_string(c.bitrate);
  // Pads to the three digits of the banner: 3 becomes "003" and 14 would become "014".
  const std::string id = (c.testId < 10 ? "00" : "0") + std::to_string(c.testId);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(
      outcome.lines,
      ElementsAreArray(Then(Then(StartBanner(c.banner),
                                 {"RunTest: Set bitrate 500000 bps to transmit command",
                                  "RunTest: Sent command frame, will set test bitrate " + rate,
                                  "RunTest: Set bitrate " + rate + " bps for test", "TX error -12, aborting test"}),
                            ResultBanner(id, false))));
  // A run that failed must still have closed the device.
  EXPECT_EQ(board.OpenFiles(), 0u);
  // The rate is not put back to 500000 after the run. The console's lines name the rate asked for,
  // while this is the one the controller reached: 2000 against 7812.
  EXPECT_EQ(board.Bitrate(), c.reached);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, CommandFrame,
    ::testing::Values(
        CommandCase{3,
                    10000,
                    125000,
                    "*** Starting test 003 \"TX Throughput (Extended ID)\", bitrate 125000, duration 10000 ms ***",
                    {3, 8, 10},
                    125000},
        // 1000000 / 2000 = 500, whose low byte is 244; the controller gets no nearer than 7812 bit/s.
        CommandCase{1,
                    10000,
                    2000,
                    "*** Starting test 001 \"TX Throughput (Standard ID)\", bitrate 2000, duration 10000 ms ***",
                    {1, 244, 10},
                    7812},
        // 300 s, whose low byte is 44; the test ends at its first time-out all the same.
        CommandCase{1,
                    300000,
                    125000,
                    "*** Starting test 001 \"TX Throughput (Standard ID)\", bitrate 125000, duration 300000 ms ***",
                    {1, 8, 44},
                    125000}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, and must differ within the
      // suite. Test 1 occurs twice, so the rate and duration are part of the name, as in
      // test1_2000_10000ms.
      return "test" + std::to_string(info.param.testId) + "_" + std::to_string(info.param.bitrate) + "_" +
             std::to_string(info.param.duration) + "ms";
    });

// Test 1 at 1000000 bit/s for 1000 ms, the runs that end before the test.
const std::string kTest1Banner =
    "*** Starting test 001 \"TX Throughput (Standard ID)\", bitrate 1000000, duration 1000 ms ***";

// The only station listens at the test bit rate, so nobody acknowledges the command at 500000 bit/s; the
// transmit test that would follow finds that station and would pass.
TEST_F(Runner, ACommandFrameThatNobodyAcknowledgedEndsTheRun) {
  board.Activate();
  Station station(board, 1000000);
  const Outcome outcome = RunConsoleTest(1, 1000, 1000000);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.lines,
              ElementsAreArray(Then(StartBanner(kTest1Banner), {"RunTest: Set bitrate 500000 bps to transmit command",
                                                                "RunTest: Failed sending command frame, error -12"})));
  // The station listens at 1000000 bit/s, the rate of the transmit test, so silence here shows
  // that the test was not started after the failed command.
  EXPECT_EQ(station.Receive(200ms), std::nullopt);
  EXPECT_EQ(board.OpenFiles(), 0u);
}

// With this driver the bit rate of 500000 is accepted and the one of 1000000 refused. No station
// is needed for the command frame to count as sent.
class FixedRateRunner : public ::testing::Test {
 protected:
  TalvenBoard board{"fixed_rate_talven.dll"};
};

TEST_F(FixedRateRunner, ARefusedTestBitrateEndsTheRunWithoutAResult) {
  board.Activate();
  const Outcome outcome = RunConsoleTest(1, 1000, 1000000);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.lines, ElementsAreArray(Then(StartBanner(kTest1Banner),
                                                   {"RunTest: Set bitrate 500000 bps to transmit command",
                                                    "RunTest: Sent command frame, will set test bitrate 1000000",
                                                    "RunTest: Failed in TALVEN_IOCTL_SET_BITRATE"})));
  EXPECT_EQ(board.OpenFiles(), 0u);

  const ConsoleRequests requests = TakeConsoleRequests();
  // Has to be an ASSERT, because the checks below index the three requests. Their order is part of
  // the expectation: command rate, command frame, test rate.
  ASSERT_THAT(requests.Codes(),
              ElementsAreArray({TALVEN_IOCTL_SET_BITRATE, TALVEN_IOCTL_WRITE, TALVEN_IOCTL_SET_BITRATE}));
  const auto command = requests.requests[1].Input<CAN_TRANSFER>();
  EXPECT_EQ(command.length, 3u);
  EXPECT_EQ(command.id, 0x2AAu);
  EXPECT_EQ(command.idLength, 11u);
  EXPECT_EQ(command.remote, 0u);
  EXPECT_EQ(command.timeout, 2000u);
  EXPECT_EQ(command.abortOnTimeout, 1u);
  EXPECT_EQ(requests.requests[0].Input<DWORD>(), 500000u);
  EXPECT_EQ(requests.requests[2].Input<DWORD>(), 1000000u);
}

}  // namespace
}  // namespace runner_test
