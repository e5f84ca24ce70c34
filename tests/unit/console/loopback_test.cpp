// The loopback self-test: against the TALVEN driver with a station on the bus that can slip in a frame of
// its own, and against a stand-in driver whose reads hang. (A receive thread that the test has to stop is
// tested with real processes: stopped in-process, it would stay inside the in-process board for good.)
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "board_thread.h"
#include "console_run.h"
#include "held_talven.h"
#include "talven_board.h"

namespace {

using namespace std::chrono_literals;
using console_test::Outcome;
using console_test::RunConsole;

std::string Verdict(const char* verdict) {
  return std::string("*****\r\nEnd of test, test ") + verdict + "\r\n*****\r\n";
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override { board_.Activate(); }

  can_board::TalvenBoard board_;
  can_board::Station station_{board_};
};

// 3000 ms: frames at 0, 1000 and 2000 ms; the receive loop, 500 ms ahead, reads each of them and ends.
TEST_F(Loopback, EveryFrameReadAsSentSucceeds) {
  struct Case {
    std::vector<std::string> options;
    can::CanFrame frame;
    std::string bytes;  // what the receive thread prints for each frame
  };
  const Case cases[] = {
      {{}, {0x2AA, false, false, 1, {0xAA}}, "Byte 0xaa at index 0 (OK)\r\n"},
      {{"--len", "4", "--val", "0xFE", "--id", "0x12345"},
       {0x12345, true, false, 4, {0xFE, 0xFF, 0x00, 0x01}},
       "Byte 0xfe at index 0 (OK)\r\nByte 0xff at index 1 (OK)\r\nByte 0x00 at index 2 (OK)\r\n"
       "Byte 0x01 at index 3 (OK)\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"--testloopback", "--duration", "3000"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunConsole(words);
    const std::string frame = "RX thread: success in read !\r\n" + c.bytes;
    EXPECT_EQ(outcome.out, "TestLoopback: enabling loopback mode\r\nIn cbTestLoopback\r\nWaiting for RX thread\r\n" +
                               frame + frame + frame +
                               "cbTestLoopbackRx: leaving loop\r\nTestLoopback: disabling loopback mode\r\n" +
                               Verdict("succeeded"));
    EXPECT_EQ(outcome.status, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(station_.Receive(), c.frame);
    EXPECT_EQ(station_.Receive(0ms), std::nullopt);
  }
}

TEST_F(Loopback, AWrongByteStopsTheReceiveThreadAndThenTheTest) {
  ce::ConsoleCapture capture;
  int status = 0;
  testsupport::BoardThread console([&] {
    status = console_test::CallConsole({"--testloopback", "--len", "4", "--val", "0xFE"});
  });
  // Once the receive thread's file is open, and well before the first write (the board's clock stands
  // still while this thread looks), a frame wrong at index 2.
  while (board_.OpenFiles() < 2) std::this_thread::sleep_for(1ms);
  station_.Send({0x100, false, false, 4, {0xFE, 0xFF, 0x99, 0x01}});
  console.get();
  EXPECT_EQ(capture.text(),
            "TestLoopback: enabling loopback mode\r\nIn cbTestLoopback\r\nRX thread: success in read !\r\n"
            "Byte 0xfe at index 0 (OK)\r\nByte 0xff at index 1 (OK)\r\nByte 0x99 at index 2 (NOK !!)\r\n"
            "cbTestLoopbackRx: leaving loop\r\nWaiting for RX thread\r\n*** Test aborted by RX thread, leaving\r\n"
            "TestLoopback: disabling loopback mode\r\n" +
                Verdict("failed"));
  EXPECT_EQ(status, -1);  // the test ended early
}

// Nothing read, nothing compared: each of these passed once on the zeroed buffer or on no frame at all.
TEST_F(Loopback, FailsWhenNoFrameWasRead) {
  struct Case {
    std::vector<std::string> options;
    bool loopbackOff;    // switched off by another file once the receive thread's is open
    std::string reason;  // the receive thread's last line before it leaves
  };
  const Case cases[] = {
      {{"--val", "0", "--duration", "2000"}, true, "cbTestLoopbackRx: No frame read, result -12\r\n"},
      {{"--len", "0", "--duration", "2000"}, true, "cbTestLoopbackRx: No frame read, result -12\r\n"},
      {{"--duration", "0"}, false, "cbTestLoopbackRx: No frame compared\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ce::ConsoleCapture capture;
    std::vector<std::string> words{"--testloopback"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    int status = 0;
    testsupport::BoardThread console([&] { status = console_test::CallConsole(words); });
    if (c.loopbackOff) {
      while (board_.OpenFiles() < 2) std::this_thread::sleep_for(1ms);
      can_board::DriverFile().Control(TALVEN_IOCTL_DISABLE_LOOPBACK);
    }
    console.get();
    const std::string out = capture.text();
    EXPECT_NE(out.find(c.reason + "cbTestLoopbackRx: leaving loop\r\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(Verdict("failed"))) << out;
    EXPECT_EQ(status, -1);
  }
}

class HeldDriver : public ::testing::Test {
 protected:
  void SetUp() override { board_.Activate(); }

  can_board::TalvenBoard board_{"held_talven.dll"};
};

// The test leaves without waiting; the receive thread, still reading, uses the shared record afterwards.
TEST_F(HeldDriver, AFailedWriteLeavesAtOnceAndTheReceiveThreadFinishesLater) {
  ce::ConsoleCapture capture;
  can_board::DriverFile().Control(held_talven::kFailWrites);
  const int status = console_test::CallConsole({"--testloopback", "--duration", "3000"});
  const std::string out =
      "TestLoopback: enabling loopback mode\r\nIn cbTestLoopback\r\nWaiting for RX thread\r\n"
      "Failed in TALVEN_IOCTL_WRITE\r\nTestLoopback: disabling loopback mode\r\n" +
      Verdict("failed");
  EXPECT_EQ(capture.text(), out);
  EXPECT_EQ(status, -1);
  can_board::DriverFile().Control(held_talven::kReleaseReads);
  EXPECT_TRUE(console_test::WaitForText(capture, "cbTestLoopbackRx: leaving loop\r\n"));
  EXPECT_EQ(capture.text(), out + "cbTestLoopbackRx: No frame read, result -12\r\ncbTestLoopbackRx: leaving loop\r\n");
}

}  // namespace
