// The console as an operator or a script meets it: the program VELMORA against a board process, with a
// station of the test's own on the board's bus; what it prints and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "board_dir.h"
#include "bus_client.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::BoardProcess;
using testsupport::ProcessResult;

// The board's own key for the driver (not loaded at boot), with `dll` in place of talven.dll.
void useTalvenLibrary(const BoardProcess& board, const std::string& dll) {
  const auto file = board.directory() / "talven.reg";
  std::ofstream(file) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n\"Dll\"=\"" << dll << "\"\n";
  ASSERT_EQ(board.boardsim({"reg", "import", file.string()}).status, 0);
}

ProcessResult console(const BoardProcess& board, std::vector<std::string> words) {
  words.insert(words.begin(), "VELMORA");
  return testsupport::runProgram(words, {board.environment()}, {}, 30s);
}

// What the loopback self-test prints when its receive thread is stopped: the held driver's reads hang.
constexpr char kStoppedReceiveThread[] =
    "TestLoopback: enabling loopback mode\r\nIn cbTestLoopback\r\nWaiting for RX thread\r\n"
    "Timeout waiting for RX thread\r\nTestLoopback: disabling loopback mode\r\n"
    "*****\r\nEnd of test, test failed\r\n*****\r\n";

class ConsoleOnBoard : public ::testing::Test {
 protected:
  explicit ConsoleOnBoard(BoardProcess::Clock clock = BoardProcess::Clock::virtualTime) : board_(clock) {}
  void UseTalvenLibrary(const std::string& dll) { useTalvenLibrary(board_, dll); }
  ProcessResult Console(std::vector<std::string> words) { return console(board_, std::move(words)); }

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
// Real time: a station of this process sends until the console's read has a frame, beside the read's time
// limit, which a virtual clock would run past.
class ConsoleOnRealTimeBoard : public ConsoleOnBoard {
 protected:
  ConsoleOnRealTimeBoard() : ConsoleOnBoard(BoardProcess::Clock::realTime) {}
};

TEST_F(ConsoleOnRealTimeBoard, ActivateWriteReadConfigureAndDeactivateInSeparateRuns) {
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
  EXPECT_EQ(result.out, kStoppedReceiveThread);
  EXPECT_EQ(result.status, 255);  // the sending loop ran to its end, but the verdict is what counts
}

// The console on a board whose clock is virtual: time moves only when the board and the console wait, so a
// run takes its durations in board time, the same on every run, whatever the host does meanwhile.
class ConsoleOnVirtualBoard : public ::testing::Test {
 protected:
  struct Run {
    std::string console;  // what the loopback self-test printed
    std::string clock;    // the clock line of boardsim status afterwards
    std::string log;      // the debug channel
  };

  static Run LoopbackRun(const std::vector<std::string>& startOptions, const std::string& duration) {
    BoardProcess board(startOptions);
    EXPECT_EQ(console(board, {"--activate"}).status, 0);
    std::vector<std::string> loopback{"--testloopback"};
    if (!duration.empty()) loopback.insert(loopback.end(), {"--duration", duration});
    const ProcessResult result = console(board, loopback);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string status = board.boardsim({"status"}).out;
    const auto line = status.find("clock: ");
    return {result.out, line == std::string::npos ? "" : status.substr(line, status.find('\n', line) - line),
            board.debugLog()};
  }
};

TEST_F(ConsoleOnVirtualBoard, TheLoopbackSelfTestRunsItsDefaultDurationInBoardTime) {
  const Run run = LoopbackRun({}, "");
  EXPECT_NE(run.console.find("End of test, test succeeded"), std::string::npos) << run.console;
  // Its default 10 s, its pause and its frames, to the microsecond on any host: nothing the host did counts.
  EXPECT_EQ(run.clock.substr(0, run.clock.find(" (")), "clock: virtual, at 10.501060 s") << run.clock;
}

TEST_F(ConsoleOnVirtualBoard, TwoRunsGiveTheSameOutputAtTheSameTimes) {
  const Run first = LoopbackRun({}, "3000");
  const Run second = LoopbackRun({}, "3000");
  EXPECT_NE(first.console.find("End of test, test succeeded"), std::string::npos) << first.console;
  EXPECT_EQ(first.console, second.console);
  EXPECT_EQ(first.clock, second.clock);
  EXPECT_EQ(first.log, second.log);
}

// As in real time: the held read waits without a time limit, the wait for the thread runs out in board
// time, and the stopped thread's connection gives its token back once its process ends.
TEST_F(ConsoleOnVirtualBoard, AReceiveThreadStillBlockedWhenTheWaitRunsOutIsStopped) {
  BoardProcess board;
  useTalvenLibrary(board, "held_talven.dll");
  ASSERT_EQ(console(board, {"--activate"}).status, 0);
  const ProcessResult result = console(board, {"--testloopback", "--duration", "100"});
  EXPECT_EQ(result.out, kStoppedReceiveThread);
  EXPECT_EQ(result.status, 255);
  // 500 ms before the loop, its one write and 1 s pause, and the 5.1 s wait for the thread; what still
  // runs is the status request alone.
  const std::string status = board.boardsim({"status"}).out;
  EXPECT_NE(status.find("clock: virtual, at 6.600000 s (1 running, "), std::string::npos) << status;
}

TEST_F(ConsoleOnVirtualBoard, TheTickCountWrapsUnderARunningTest) {
  // One second before the 32-bit tick count wraps: the test's 3 s span it.
  const Run run = LoopbackRun({"--clock-start", std::to_string((uint64_t(1) << 32) - 1000)}, "3000");
  EXPECT_NE(run.console.find("End of test, test succeeded"), std::string::npos) << run.console;
  // 3.500318 s after the start, as a 3 s run anywhere else takes.
  EXPECT_EQ(run.clock.substr(0, run.clock.find(" (")), "clock: virtual, at 4294969.796318 s") << run.clock;
}

TEST_F(ConsoleOnVirtualBoard, AProgramBlockedOnAFullPipeDoesNotHoldTheClock) {
  BoardProcess board;
  // Nobody reads its output until the end: it blocks in a write, outside the board, holding its place.
  testsupport::ChildProcess blocked({OUTSIDE_PROBE}, {board.environment()});
  // Its first line: it has its start time, so it takes part; the rest fills the pipe again.
  ASSERT_EQ(blocked.readLine().size(), 4095u);
  EXPECT_EQ(console(board, {"--activate"}).status, 0);
  const ProcessResult loopback = console(board, {"--testloopback", "--duration", "3000"});
  EXPECT_NE(loopback.out.find("End of test, test succeeded"), std::string::npos) << loopback.out;
  std::string last;
  for (std::string line = blocked.readLine(); !line.empty(); line = blocked.readLine()) last = line;
  EXPECT_EQ(blocked.wait(), 0);
  // The board's time went on while it was blocked.
  EXPECT_EQ(last.rfind("done after ", 0), 0u) << last;
  EXPECT_GE(std::stoul(last.substr(11)), 3500u) << last;
}

// The CPUs that the threads of process `pid` may run on, as /proc lists them: one entry when all agree.
std::set<std::string> allowedCpus(int pid) {
  std::set<std::string> lists;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Cpus_allowed_list:", 0) == 0) lists.insert(line.substr(line.find_first_not_of(" \t", 18)));
  }
  return lists;
}

TEST_F(ConsoleOnVirtualBoard, TheBoardAndWhatFollowsItsClockKeepToTheCpuItsMarkerNames) {
  BoardProcess board;
  const auto cpu = ce::virtualBoardCpu(board.directory());
  ASSERT_TRUE(cpu);
  const std::set<std::string> one{std::to_string(*cpu)};
  int boardPid = 0;
  std::ifstream(board.directory() / "board.pid") >> boardPid;
  EXPECT_EQ(allowedCpus(boardPid), one);
  // A program, from its first call to the board, and a station, from its welcome.
  testsupport::ChildProcess program({OUTSIDE_PROBE}, {board.environment()});
  ASSERT_EQ(program.readLine().size(), 4095u);
  EXPECT_EQ(allowedCpus(program.pid()), one);
  testsupport::ChildProcess peer({"boardsim", "peer", "--dir", board.directory().string()});
  ASSERT_NE(peer.readLine().find("waiting for a command frame"), std::string::npos);
  EXPECT_EQ(allowedCpus(peer.pid()), one);
}

}  // namespace
