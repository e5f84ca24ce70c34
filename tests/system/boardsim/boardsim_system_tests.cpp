// boardsim as a user meets it, against a board process: mistyped command lines refused before anything
// runs, frames sent from the PC side that the console reads, the bus in the status, one peer per bus, a
// dump that ends with its board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pattern.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::BoardProcess;
using testsupport::ChildProcess;
using testsupport::ProcessResult;

// How status shows the controller's power-up timing and a station's default one at 500000 bit/s.
constexpr const char* kTalvenTiming = "500000 bit/s, sample point 75.0 %, 12 quanta (1 + 2 + 6 + 3), SJW 1";
constexpr const char* kPeerTimingPattern =
    "500000 bit/s, sample point 87\\.5 %, 16 quanta \\(1 \\+ 11 \\+ 2 \\+ 2\\), SJW 1";

class BoardsimOnBoard : public ::testing::Test {
 protected:
  explicit BoardsimOnBoard(BoardProcess::Clock clock = BoardProcess::Clock::virtualTime) : board_(clock) {}
  // boardsim with the board in the environment only, so that the words are exactly the case's.
  ProcessResult Boardsim(std::vector<std::string> words) {
    words.insert(words.begin(), "boardsim");
    return testsupport::runProgram(words, {board_.environment()}, {}, 20s);
  }
  ProcessResult Console(std::vector<std::string> words) {
    words.insert(words.begin(), "VELMORA");
    return testsupport::runProgram(words, {board_.environment()}, {}, 20s);
  }
  std::string Status() {
    const ProcessResult status = Boardsim({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    return status.out;
  }

  BoardProcess board_;
};

struct Refusal {
  std::vector<std::string> words;
  std::string reason;  // in the one line on standard error
};

// Each of these once ran with the argument ignored (stop --dri X stopped the board), or aborted.
TEST_F(BoardsimOnBoard, RefusesAMistypedCommandLineInOneLineBeforeDoingAnything) {
  const Refusal refusals[] = {
      {{"stop", "--dri", "X"}, "not expected"},
      {{"stop", "--dir"}, "--dir"},
      {{"stop", "--dir", ""}, "--dir: needs a directory"},
      {{"status", "extra"}, "not expected: extra"},
      {{"bogus"}, "unknown command 'bogus'"},
      {{"log", "-x"}, "not expected"},
      {{"read"}, "DEVICE is required"},
      {{"read", "EEP1:", "--offset", "-1"}, "--offset"},
      {{"read", "EEP1:", "--count", "4294967296"}, "--count"},
      {{"read", "EEP1:", "--count"}, "--count"},
      {{"write", "EEP1:", "a", "b"}, "not expected"},
      {{"reg"}, "subcommand is required"},
      {{"reg", "query"}, "KEY is required"},
      {{"reg", "set", "HKEY_CURRENT_USER\\T", "V", "word", "1"}, "TYPE: word not in"},
      {{"reg", "set", "HKEY_CURRENT_USER\\T", "V", "sz"}, "DATA is required"},
      {{"dump", "--pcap"}, "--pcap"},
      {{"send"}, "FRAME is required"},
      {{"send", "12#11"}, "3 hex digits for a standard one, 8 for an extended one"},
      {{"send", "800#"}, "does not fit in 11 bits"},
      {{"send", "123#R9"}, "a length of 0 to 8 after R"},
      {{"send", "123#001122334455667788"}, "up to 8 bytes"},
      {{"send", "123#1G"}, "two hex digits each"},
      {{"send", "123"}, "is not ID#DATA"},
      {{"send", "123#11", "--count", "0"}, "--count"},
      {{"send", "123#11", "--gap", "x"}, "--gap"},
      // Past what the virtual clock can hold and still run.
      {{"start", "--clock", "virtual", "--clock-start", "18446744073709551616"}, "--clock-start"},
      {{"start", "--clock", "virtual", "--clock-start", "18446744073709551615"}, "--clock-start"},
      {{"start", "--clock", "virtual", "--clock-start", "100000000000000000000000"}, "--clock-start"},
      {{"start", "--clock", "virtual", "--clock-start", "9223372036000"}, "--clock-start"},
      {{"start", "--clock", "virtual", "--clock-start", "-1"}, "--clock-start"},
      {{"start", "--bus-length", "-1"}, "--bus-length"},
      {{"start", "--loop-delay", "x"}, "--loop-delay"},
      {{"peer", "--sample-point", "12.4"}, "--sample-point"},
      {{"send", "123#11", "--sample-point", "94"}, "--sample-point"},
      {{"socketcand", "--sample-point", "x"}, "--sample-point"},
      {{"fault", "drift", "peer"}, "PPM is required"},
      {{"fault", "drift", "peer", "100001"}, "PPM"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(::testing::PrintToString(refusal.words));
    const ProcessResult result = Boardsim(refusal.words);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("boardsim"));
    EXPECT_THAT(result.err, HasSubstr(refusal.reason));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // The board still runs, and nothing went onto its bus.
  EXPECT_THAT(Status(), HasSubstr("CAN bus: 0 frames sent"));
}

TEST_F(BoardsimOnBoard, HelpOnEachCommandShowsItsWholeSyntax) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"stop", "--help"}, "Usage: boardsim stop [OPTIONS]"},
      {{"send", "--help"}, "Usage: boardsim send [OPTIONS] FRAME"},
      {{"read", "--help"}, "Usage: boardsim read [OPTIONS] DEVICE"},
      {{"reg", "set", "--help"}, "Usage: boardsim reg set [OPTIONS] KEY VALUE TYPE DATA..."},
      {{"--help"}, "Subcommands:"},
  };
  for (const auto& [words, usage] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const ProcessResult result = Boardsim(words);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, HasSubstr(usage));
    EXPECT_EQ(result.err, "");
  }
  EXPECT_THAT(Boardsim({"send", "--help"}).out, HasSubstr("--count N"));
}

// The console waits in --read; the frame comes from the PC side in the notation candump prints.
// Real time: the test sends once it has seen the read's file open, which a virtual clock would not wait
// for before the read's time limit.
class BoardsimOnRealTimeBoard : public BoardsimOnBoard {
 protected:
  BoardsimOnRealTimeBoard() : BoardsimOnBoard(BoardProcess::Clock::realTime) {}
};

TEST_F(BoardsimOnRealTimeBoard, SendFeedsTheConsolesRead) {
  ASSERT_EQ(Console({"--activate"}).status, 0);
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"123#11.22.33",
       {"TestRead: Got message with id 0x123, remote 0, id len 11, data length 3", "TestRead: Got byte 0 : 0x11",
        "TestRead: Got byte 1 : 0x22", "TestRead: Got byte 2 : 0x33"}},
      {"1ABCDEF0#R2",
       {"TestRead: Got message with id 0x1abcdef0, remote 1, id len 29, data length 2", "TestRead: Got byte 0 : 0x0",
        "TestRead: Got byte 1 : 0x0"}},
      {"7FF#", {"TestRead: Got message with id 0x7ff, remote 0, id len 11, data length 0"}},
  };
  for (const auto& [frame, lines] : cases) {
    SCOPED_TRACE(frame);
    ChildProcess read({"VELMORA", "--read", "--timeout", "10000"}, {board_.environment()});
    // Sent once the read's file is open: a frame before it is not the read's.
    while (Status().find("open files: 1") == std::string::npos) std::this_thread::sleep_for(10ms);
    const ProcessResult sent = Boardsim({"send", frame});
    EXPECT_EQ(sent.status, 0) << sent.err;
    for (const std::string& line : lines) EXPECT_EQ(read.readLine(), line + "\r");
    EXPECT_EQ(read.wait(), 0);
  }
  // --count and --gap: three frames, acknowledged by the controller one by one.
  const ProcessResult three = Boardsim({"send", "123#01", "--count", "3", "--gap", "20"});
  EXPECT_EQ(three.status, 0) << three.err;
  EXPECT_THAT(Status(), HasSubstr("CAN bus: 6 frames sent"));
}

// A started board is in a process group of its own, so that the terminal's Ctrl-C and Ctrl-Z do not reach
// it; a real-time one leads a session of its own as well, a virtual one stays in its starter's session.
TEST(BoardsimStart, TheBoardLeavesItsStartersProcessGroupAndOnlyARealTimeOneItsSession) {
  for (const BoardProcess::Clock clock : {BoardProcess::Clock::virtualTime, BoardProcess::Clock::realTime}) {
    const bool virtualTime = clock == BoardProcess::Clock::virtualTime;
    SCOPED_TRACE(virtualTime ? "virtual" : "real time");
    const BoardProcess board(clock);
    const ProcessResult status = board.boardsim({"status"});
    const auto served = testsupport::Pattern(R"(pid (\d+) \(boardsim serve\))").search(status.out);
    ASSERT_TRUE(served) << status.out;
    const pid_t pid = std::stoi((*served)[1]);
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(pid), getpgid(0));
    EXPECT_EQ(getsid(pid), virtualTime ? getsid(0) : pid);
  }
}

TEST_F(BoardsimOnBoard, SendWithNobodyToAcknowledgeFails) {
  const ProcessResult result = Boardsim({"send", "123#01"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("boardsim send: frame 1 of 1 was not acknowledged within 2 s"));
}

// A write with nobody else on the bus, as a new user tries it: the controller's attempts fill the bus with
// ACK error frames and drive it error passive, and status says so. On the virtual clock the bus stands
// still once the console has gone, so the count is the console's time limit's worth of attempts.
TEST(BoardsimOnVirtualBoard, AWriteThatNobodyAcknowledgesShowsItsErrorsInTheStatus) {
  BoardProcess board;
  const auto run = [&](std::vector<std::string> words) {
    return testsupport::runProgram(words, {board.environment()}, {}, 20s);
  };
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
  const ProcessResult write = run({"VELMORA", "--write"});
  EXPECT_THAT(write.out, HasSubstr("result -12"));
  const ProcessResult status = run({"boardsim", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, ContainsRegex("CAN bus: 0 frames sent, [0-9]+ error frames \\([0-9]+ ACK\\), 0 cut short"));
  EXPECT_THAT(status.out,
              HasSubstr(std::string("\n  TALVEN controller: ") + kTalvenTiming + ", error passive, TEC 128, REC 0\n"));
}

// Faults on demand: a bad one is refused in one line with exit 2; 32 corrupted attempts of the console's
// frame (TEC +8 each) take the controller bus-off, it recovers, and the frame goes at the 33rd; the peer
// counted a receive error for each and one off for the success.
TEST(BoardsimOnVirtualBoard, CorruptedFramesTakeTheControllerBusOffAndTheWriteStillGoes) {
  BoardProcess board;
  const auto run = [&](std::vector<std::string> words) {
    return testsupport::runProgram(words, {board.environment()}, {}, 20s);
  };
  struct Refusal {
    std::vector<std::string> words;
    std::string line;
  };
  const Refusal refusals[] = {
      {{"unplug", "talven"}, "boardsim fault unplug: no station talven on the bus (boardsim status names them)\n"},
      {{"corrupt", "--station", "pid:1", "--next", "1"},
       "boardsim fault corrupt: no station pid:1 on the bus (boardsim status names them)\n"},
      {{"corrupt", "--station", "peer"}, "boardsim fault corrupt: needs --next N or --every N\n"},
  };
  for (const auto& refusal : refusals) {
    std::vector<std::string> words{"boardsim", "fault"};
    words.insert(words.end(), refusal.words.begin(), refusal.words.end());
    const ProcessResult result = run(words);
    EXPECT_EQ(result.status, 2) << refusal.line;
    EXPECT_EQ(result.err, refusal.line);
  }
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
  ChildProcess peer({"boardsim", "peer", "--dir", board.directory().string()});
  ASSERT_THAT(peer.readLine(), HasSubstr("waiting for a command frame"));
  ASSERT_EQ(run({"boardsim", "fault", "corrupt", "--station", "talven", "--next", "32"}).status, 0);
  EXPECT_EQ(run({"boardsim", "fault", "list"}).out, "corrupt --station talven --next 32: 0 frames seen\n");
  const ProcessResult write = run({"VELMORA", "--write"});
  EXPECT_THAT(write.out, HasSubstr("result 0"));
  const ProcessResult status = run({"boardsim", "status"});
  EXPECT_THAT(status.out, HasSubstr("CAN bus: 1 frames sent, 32 error frames (32 bit), 0 cut short"));
  EXPECT_THAT(status.out,
              HasSubstr(std::string("\n  TALVEN controller: ") + kTalvenTiming + ", error active, TEC 0, REC 0\n"));
  EXPECT_THAT(status.out, ContainsRegex(std::string("\\(boardsim peer\\): ") + kPeerTimingPattern +
                                        ", error active, TEC 0, REC 31\n"));
  EXPECT_EQ(run({"boardsim", "fault", "list"}).out, "");
  EXPECT_THAT(board.debugLog(), HasSubstr("TALVEN: error passive (TEC 128, REC 0)\nTALVEN: bus-off\n"
                                          "TALVEN: restarted after bus-off\n"));
}

// What the bus makes of its physics, where an engineer looks: a 200 m bus at 500000 bit/s is longer than
// either station's sample point allows, and status names the pair and by how much; the console's write
// then meets acknowledgements that come too late (ACK errors), and is withdrawn when its second is over (a
// frame left queued would go on failing in board time, which then runs as fast as the host can simulate
// it, until the new timing's wait for it ends). A drifting oscillator is a fault that
// status lists with the condition it breaks. Setting the controller's timing says it on the debug channel.
TEST(BoardsimOnVirtualBoard, StatusNamesThePairsThatCannotWorkTogether) {
  BoardProcess board({"--bus-length", "200"});
  const auto run = [&](std::vector<std::string> words) {
    return testsupport::runProgram(words, {board.environment()}, {}, 20s);
  };
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
  ChildProcess peer({"boardsim", "peer", "--dir", board.directory().string()});
  ASSERT_THAT(peer.readLine(), HasSubstr("waiting for a command frame"));
  std::string status = run({"boardsim", "status"}).out;
  EXPECT_THAT(status, HasSubstr(" 2 stations, 200 m long\n"));
  EXPECT_THAT(status, ContainsRegex("\n  cannot work together: TALVEN controller \u2194 station of pid [0-9]+ "
                                    "\\(boardsim peer\\): sample point 1500 ns before the 2300 ns round trip\n"
                                    "  cannot work together: station of pid [0-9]+ \\(boardsim peer\\) \u2194 "
                                    "TALVEN controller: sample point 1750 ns before the 2300 ns round trip\n"));
  EXPECT_THAT(run({"VELMORA", "--write", "--abort", "1"}).out, HasSubstr("result -12"));
  status = run({"boardsim", "status"}).out;
  EXPECT_THAT(status, ContainsRegex("CAN bus: 0 frames sent, [0-9]+ error frames \\([0-9]+ ACK\\), 0 cut short"));
  EXPECT_THAT(status, HasSubstr("\n  TALVEN controller: " + std::string(kTalvenTiming) + ", error passive, TEC 128"));

  ASSERT_EQ(run({"boardsim", "fault", "drift", "peer", "30000"}).status, 0);
  status = run({"boardsim", "status"}).out;
  EXPECT_THAT(status, ContainsRegex("\n  fault drift 30000 ppm: station of pid [0-9]+ \\(boardsim peer\\)\n"));
  EXPECT_THAT(status, ContainsRegex("oscillators 30000 ppm apart, past the 8333 ppm that SJW 1 of TALVEN controller "
                                    "corrects \\(SJW / \\(20 NBT\\) each\\)\n"));
  EXPECT_EQ(run({"boardsim", "fault", "drift", "pid:1", "5"}).err,
            "boardsim fault drift: no station pid:1 on the bus (boardsim status names them)\n");

  EXPECT_EQ(run({"VELMORA", "--settiming", "--ps", "3", "--prop", "2", "--p1", "7", "--p2", "6"}).status, 0);
  EXPECT_THAT(board.debugLog(),
              HasSubstr("TALVEN: bit timing 500000 bit/s, sample point 62.5 %, 16 quanta (1 + 2 + 7 + 6), SJW 1\r\n"));
}

// A write on a controller that is bus-off waits: the controller restarts 100 ms of board time later, and a
// write whose limit is shorter ends with CAN_ERR_TIMEOUT (-12); its frame is then sent after the restart,
// or was withdrawn, as --abort says.
TEST(BoardsimOnVirtualBoard, AWriteOnABusOffControllerTimesOutAndItsFrameIsKeptOrWithdrawn) {
  struct Case {
    const char* abort;
    const char* sent;
  };
  for (const Case c : {Case{"0", "CAN bus: 1 frames sent"}, Case{"1", "CAN bus: 0 frames sent"}}) {
    BoardProcess board;
    const auto run = [&](std::vector<std::string> words) {
      return testsupport::runProgram(words, {board.environment()}, {}, 20s);
    };
    ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
    ChildProcess peer({"boardsim", "peer", "--dir", board.directory().string()});
    ASSERT_THAT(peer.readLine(), HasSubstr("waiting for a command frame"));
    ASSERT_EQ(run({"boardsim", "fault", "corrupt", "--station", "talven", "--next", "32"}).status, 0);
    const ProcessResult write = run({"VELMORA", "--write", "--timeout", "50", "--abort", c.abort});
    EXPECT_THAT(write.out, HasSubstr("result -12")) << c.abort;
    // A read that waits 200 ms of board time: when it ends, the restart and what follows have happened.
    run({"VELMORA", "--read", "--timeout", "200"});
    EXPECT_THAT(board.debugLog(), HasSubstr("TALVEN: restarted after bus-off")) << c.abort;
    EXPECT_THAT(run({"boardsim", "status"}).out, HasSubstr(c.sent)) << c.abort;
  }
}

TEST_F(BoardsimOnBoard, StatusShowsTheBusAndItsStationsAndASecondPeerIsRefused) {
  ChildProcess peer({"boardsim", "peer", "--dir", board_.directory().string()});
  ASSERT_THAT(peer.readLine(), HasSubstr("waiting for a command frame"));
  ASSERT_EQ(Console({"--activate"}).status, 0);
  ASSERT_EQ(Console({"--write"}).status, 0);  // the peer acknowledges it

  const std::string status = Status();
  EXPECT_THAT(status, HasSubstr("CAN bus: 1 frames sent, 0 error frames, 0 cut short, 0 dropped by a full receiver, "
                                "2 stations, 1 m long\n"));
  EXPECT_THAT(status, ContainsRegex(std::string("\n  station of pid [0-9]+ \\(boardsim peer\\): ") +
                                    kPeerTimingPattern + ", error active, TEC 0, REC 0\n"));
  EXPECT_THAT(status, Not(HasSubstr("cannot work together")));
  EXPECT_THAT(status,
              HasSubstr(std::string("\n  TALVEN controller: ") + kTalvenTiming + ", error active, TEC 0, REC 0\n"));
  EXPECT_THAT(status, ContainsRegex("pid [0-9]+ \\(boardsim serve\\): "));

  const ProcessResult second =
      testsupport::runProgram({"boardsim", "peer", "--dir", board_.directory().string()}, {}, {}, 10s);
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("boardsim peer: another peer (pid "));
  EXPECT_THAT(second.err, HasSubstr("is already on the bus of " + board_.directory().string()));
}

// Test 14 leaves local priority on in the controller until the driver is loaded again; the status shows it.
TEST_F(BoardsimOnBoard, StatusShowsLocalPriorityUntilTheDriverIsLoadedAgain) {
  ChildProcess peer({"boardsim", "peer", "--dir", board_.directory().string()});
  ASSERT_THAT(peer.readLine(), HasSubstr("waiting for a command frame"));
  ASSERT_EQ(Console({"--activate"}).status, 0);
  // At 500 ms the test switches local priority on and queues nothing.
  ASSERT_EQ(Console({"--runtest", "--testId", "14", "--duration", "500"}).status, 0);
  EXPECT_THAT(Status(), HasSubstr(std::string("\n  TALVEN controller (local priority on): ") + kTalvenTiming +
                                  ", error active, TEC 0, REC 0\n"));
  ASSERT_EQ(Console({"--deactivate"}).status, 0);
  ASSERT_EQ(Console({"--activate"}).status, 0);
  EXPECT_THAT(Status(),
              HasSubstr(std::string("\n  TALVEN controller: ") + kTalvenTiming + ", error active, TEC 0, REC 0\n"));
}

// A dump runs as long as its board: a script that waits on it learns when it joined and that the board went.
TEST_F(BoardsimOnBoard, DumpSaysWhenItListensAndFailsWhenItsBoardGoes) {
  ChildProcess dump({"boardsim", "dump"}, {board_.environment()}, ChildProcess::Errors::readable);
  ASSERT_EQ(dump.readErrorLine(), "boardsim dump: listening on the bus of the board in " + board_.directory().string());
  ASSERT_EQ(board_.boardsim({"stop"}).status, 0);
  EXPECT_EQ(dump.readErrorLine(), "boardsim dump: the board has gone");
  EXPECT_EQ(dump.readLine(), "");  // and nothing more
  EXPECT_EQ(dump.wait(), 1);
}

// The message comes from the program the user ran, and names the directory as an absolute path.
TEST(NoBoard, TheProgramThatFindsNoBoardNamesItselfAndTheDirectory) {
  const std::string dir = "relative-board-" + std::to_string(::getpid());
  const std::string absolute = (std::filesystem::current_path() / dir).string();
  const ProcessResult console = testsupport::runProgram({"VELMORA", "--read"}, {"BOARDSIM_DIR=" + dir});
  EXPECT_THAT(console.err, StartsWith("VELMORA: no board answers in " + absolute + ";"));
  const ProcessResult status = testsupport::runProgram({"boardsim", "status", "--dir", dir});
  EXPECT_EQ(status.status, 1);
  EXPECT_THAT(status.err, StartsWith("boardsim status: no board answers in " + absolute + ";"));
}

}  // namespace
