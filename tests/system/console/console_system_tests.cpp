// The console as an operator or a script meets it: the program VELMORA against a board process, with a
// station of the test's own on the board's bus; what it prints and its exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "bus_client.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::BoardProcess;
using testsupport::ProcessResult;

class ConsoleOnBoard : public ::testing::Test {
 protected:
  // The board's own key for the driver (not loaded at boot), with `dll` in place of talven.dll.
  void UseTalvenLibrary(const std::string& dll) {
    const auto file = board_.directory() / "talven.reg";
    std::ofstream(file) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n\"Dll\"=\"" << dll << "\"\n";
    ASSERT_EQ(board_.boardsim({"reg", "import", file.string()}).status, 0);
  }

  ProcessResult Console(std::vector<std::string> words) {
    words.insert(words.begin(), "VELMORA");
    return testsupport::runProgram(words, {board_.environment()}, {}, 30s);
  }

  BoardProcess board_;
};

TEST_F(ConsoleOnBoard, FailuresEndWithStatus255) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"--help"}, "Invalid command --help\r\n\r\n"},
      {{"--write", "--len"}, "Expecting parameter for switch --len\r\n"},
      {{"--deactivate"}, "Failed in CreateFile (filename tlv1:)\r\nFailed in OpenTALVENFile\r\n"},
      {{"--gettiming"},
       "Failed in CreateFile (filename tlv1:)\r\nTestGetTiming: Failed in OpenTALVENFile, check that driver is "
       "activated\r\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Console(c.words);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 255);
  }
}

TEST_F(ConsoleOnBoard, WithoutABoardTheCommandFailsAndSaysHowToStartOne) {
  const ProcessResult result =
      testsupport::runProgram({"VELMORA", "--read"}, {"BOARDSIM_DIR=" + (board_.directory() / "none").string()});
  EXPECT_EQ(result.out,
            "Failed in CreateFile (filename tlv1:)\r\n"
            "TestWrite: Failed in OpenTALVENFile, check that driver is activated\r\n");
  EXPECT_NE(result.err.find("boardsim start"), std::string::npos);
  EXPECT_EQ(result.status, 255);
}

// One run per command, as a script drives it: what a command sets lives on in the driver.
TEST_F(ConsoleOnBoard, ActivateWriteReadConfigureAndDeactivateInSeparateRuns) {
  can::BusClient station(board_.directory(), 500000);
  EXPECT_EQ(Console({"--activate"}).status, 0);

  ProcessResult result = Console({"--write", "--len", "3", "--val", "0xFE"});
  EXPECT_EQ(result.out,
            "Sending 3 bytes, ID 682 (0x2aa), data 0xfe\r\nXfer id is now 682\r\nDone iocontrol, result 0\r\n");
  EXPECT_EQ(result.status, 0);
  const auto heard = station.receive(2s);
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(heard->frame, (can::CanFrame{0x2AA, false, false, 3, {0xFE, 0xFF, 0x00}}));

  // Sent until the read, which opens its file first, has one.
  std::atomic<bool> done = false;
  std::thread sender([&] {
    while (!done) {
      station.send({0x33, true, false, 2, {0x12, 0xF0}});
      std::this_thread::sleep_for(20ms);
    }
  });
  result = Console({"--read", "--timeout", "5000"});
  done = true;
  sender.join();
  EXPECT_EQ(result.out,
            "TestRead: Got message with id 0x33, remote 0, id len 29, data length 2\r\n"
            "TestRead: Got byte 0 : 0x12\r\nTestRead: Got byte 1 : 0xf0\r\n");
  EXPECT_EQ(result.status, 0);

  EXPECT_EQ(Console({"--settiming", "--ps", "3", "--prop", "2", "--p1", "7", "--p2", "6"}).status, 0);
  result = Console({"--gettiming"});
  EXPECT_EQ(result.out,
            "*****\r\nCurrent timing parameters are:\r\n - Base clock  : 24000000 Hz\r\n - Prescaler   : 3\r\n"
            " - Propagation : 2 quanta\r\n - Phase seg 1 : 7 quanta\r\n - Phase seg 2 : 6 quanta\r\n"
            " - RJW         : 1 quanta\r\nBitrate : 500000 bps, sample point is at 62 %\r\n");
  EXPECT_EQ(result.status, 0);

  EXPECT_EQ(Console({"--deactivate"}).status, 0);
  EXPECT_EQ(Console({"--deactivate"}).status, 255);
}

TEST_F(ConsoleOnBoard, LoopbackSelfTestSucceeds) {
  ASSERT_EQ(Console({"--activate"}).status, 0);
  const ProcessResult result = Console({"--testloopback", "--duration", "2000"});
  const std::string frame = "RX thread: success in read !\r\nByte 0xaa at index 0 (OK)\r\n";
  EXPECT_EQ(result.out, "TestLoopback: enabling loopback mode\r\nIn cbTestLoopback\r\nWaiting for RX thread\r\n" +
                            frame + frame +
                            "cbTestLoopbackRx: leaving loop\r\nTestLoopback: disabling loopback mode\r\n"
                            "*****\r\nEnd of test, test succeeded\r\n*****\r\n");
  EXPECT_EQ(result.status, 0);
}

// The driver's reads hang: the wait for the receive thread runs out, the thread is stopped, and the
// program ends without it.
TEST_F(ConsoleOnBoard, AReceiveThreadStillBlockedWhenTheWaitRunsOutIsStopped) {
  UseTalvenLibrary("held_talven.dll");
  ASSERT_EQ(Console({"--activate"}).status, 0);
  const ProcessResult result = Console({"--testloopback", "--duration", "100"});
  EXPECT_EQ(result.out,
            "TestLoopback: enabling loopback mode\r\nIn cbTestLoopback\r\nWaiting for RX thread\r\n"
            "Timeout waiting for RX thread\r\nTestLoopback: disabling loopback mode\r\n"
            "*****\r\nEnd of test, test failed\r\n*****\r\n");
  EXPECT_EQ(result.status, 255);  // the sending loop ran to its end, but the verdict is what counts
}

}  // namespace
