// Loopback mode, bit timing and bit rate from the command line, against the TALVEN driver. The driver
// starts with 24000000 Hz, prescaler 4, propagation 2, phase segments 6 and 3, jump width 1.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "console_run.h"
#include "talven_board.h"

namespace {

using namespace std::chrono_literals;
using console_test::Outcome;
using console_test::RunConsole;

class BusConfiguration : public ::testing::Test {
 protected:
  void SetUp() override { board_.Activate(); }

  can_board::TalvenBoard board_;
};

std::string Display(const char* prescaler, const char* propagation, const char* phase1, const char* phase2,
                    const char* rjw, const char* bitrate, const char* samplePoint) {
  return std::string("*****\r\nCurrent timing parameters are:\r\n - Base clock  : 24000000 Hz\r\n") +
         " - Prescaler   : " + prescaler + "\r\n - Propagation : " + propagation + " quanta\r\n" +
         " - Phase seg 1 : " + phase1 + " quanta\r\n - Phase seg 2 : " + phase2 + " quanta\r\n" +
         " - RJW         : " + rjw + " quanta\r\nBitrate : " + bitrate + " bps, sample point is at " + samplePoint +
         " %\r\n";
}

TEST_F(BusConfiguration, SetTimingChangesTheFieldsGivenAndShowsTheTimingInForce) {
  struct Case {
    std::vector<std::string> options;
    CAN_TIMING timing;  // as the driver holds it afterwards
    std::string out;
  };
  const CAN_TIMING powerUp = can_board::DriverFile().Timing();
  auto with = [&](WORD prescaler, BYTE propagation, BYTE phase1, BYTE phase2, BYTE rjw) {
    return CAN_TIMING{powerUp.baseClock, prescaler, propagation, phase1, phase2, rjw, powerUp.reserved};
  };
  const Case cases[] = {
      {{"--ps", "3", "--prop", "2", "--p1", "7", "--p2", "6"},
       with(3, 2, 7, 6, 1),
       Display("3", "2", "7", "6", "1", "500000", "62")},
      {{}, with(4, 2, 6, 3, 1), Display("4", "2", "6", "3", "1", "500000", "75")},
      {{"--p1", "5"}, with(4, 2, 5, 3, 1), Display("4", "2", "5", "3", "1", "545454", "72")},
      {{"--rjw", "2"}, with(4, 2, 6, 3, 2), Display("4", "2", "6", "3", "2", "500000", "75")},
      {{"--ps", "65536"}, with(4, 2, 6, 3, 1), Display("4", "2", "6", "3", "1", "500000", "75")},
  };
  for (CAN_TIMING start = powerUp; const Case& c : cases) {
    // Each case starts from the power-up timing.
    ASSERT_TRUE(can_board::DriverFile().Control(TALVEN_IOCTL_SET_TIMING, &start, sizeof(start)));
    std::vector<std::string> words{"--settiming"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunConsole(words);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 0);
    const CAN_TIMING now = can_board::DriverFile().Timing();
    EXPECT_EQ(std::memcmp(&now, &c.timing, sizeof(now)), 0);  // the reserved bytes go back as read
  }
}

TEST_F(BusConfiguration, TheTimingOutlivesTheCommandThatSetIt) {
  ASSERT_EQ(RunConsole({"--settiming", "--ps", "3", "--prop", "2", "--p1", "7", "--p2", "6"}).status, 0);
  const Outcome outcome = RunConsole({"--gettiming"});
  EXPECT_EQ(outcome.out, Display("3", "2", "7", "6", "1", "500000", "62"));
  EXPECT_EQ(outcome.status, 0);
}

// A new timing waits for the frames still queued at the old one; what nobody takes within 5 s of board time is
// withdrawn, and the debug channel says so. Alone on the bus, the console's frame finds nobody.
TEST_F(BusConfiguration, SetTimingWithdrawsTheQueuedFramesThatNobodyTakesWithinFiveSeconds) {
  EXPECT_THAT(RunConsole({"--write", "--timeout", "50"}).out, ::testing::HasSubstr("result -12"));
  const DWORD start = GetTickCount();
  EXPECT_EQ(RunConsole({"--settiming", "--p1", "5"}).status, 0);
  EXPECT_GE(GetTickCount() - start, 5000u);
  EXPECT_THAT(board_.DebugLines(),
              ::testing::ElementsAre("TALVEN: 1 queued frames not sent within 5000 ms withdrawn for a new bit timing",
                                     ::testing::StartsWith("TALVEN: bit timing 545454 bit/s")));
}

TEST_F(BusConfiguration, APrescalerTheDriverRefusesChangesNothing) {
  const CAN_TIMING before = can_board::DriverFile().Timing();
  const Outcome outcome = RunConsole({"--settiming", "--ps", "300"});
  EXPECT_EQ(outcome.out, "TestSetTiming: Failed in TALVEN_IOCTL_SET_TIMING\r\n");
  EXPECT_EQ(outcome.status, -1);
  const CAN_TIMING after = can_board::DriverFile().Timing();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
}

TEST_F(BusConfiguration, SetBitrateAsksForTheRateGivenOr500000AndShowsWhatTheDriverReached) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string current;
  };
  const Case cases[] = {
      {{"--setbitrate", "--bitrate", "125000"},
       "Requested bitrate 125000 bps, actual 125000 bps\r\n",
       "Current bitrate is 125000 bps\r\n"},
      {{"--setbitrate"}, "Requested bitrate 500000 bps, actual 500000 bps\r\n", "Current bitrate is 500000 bps\r\n"},
      // Only the prescaler moves: 2000000 / 7 is the nearest.
      {{"--setbitrate", "--bitrate", "300000"},
       "Requested bitrate 300000 bps, actual 285714 bps\r\n",
       "Current bitrate is 285714 bps\r\n"},
  };
  for (const Case& c : cases) {
    const Outcome set = RunConsole(c.words);
    EXPECT_EQ(set.out, c.out);
    EXPECT_EQ(set.status, 0);
    const Outcome get = RunConsole({"--getbitrate"});
    EXPECT_EQ(get.out, c.current);
    EXPECT_EQ(get.status, 0);
  }
}

// In loopback mode the controller needs no acknowledgement, so a frame leaves with nobody else on the bus.
TEST_F(BusConfiguration, LoopbackOnAndOffPrintNothingAndSwitchTheController) {
  const std::string sending = "Sending 1 bytes, ID 682 (0x2aa), data 0xaa\r\nXfer id is now 682\r\n";
  struct Case {
    const char* command;
    const char* result;
  };
  for (const Case& c : {Case{"--enableloopback", "0"}, Case{"--disableloopback", "-12"}}) {
    const Outcome outcome = RunConsole({c.command});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(RunConsole({"--write", "--timeout", "100", "--abort", "1"}).out,
              sending + "Done iocontrol, result " + c.result + "\r\n");
  }
}

}  // namespace
