// The bus tools that follow can-utils' habits, on a virtual board so that times are exact: a recorded log
// played back with its timing (boardsim replay), and the bus load in the status and per interval
// (boardsim busload).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pattern.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::BoardProcess;
using testsupport::ChildProcess;
using testsupport::ProcessResult;

// A log line's time in microseconds and what follows it ("can0 123#11").
struct LogEntry {
  long long micros;
  std::string rest;
};

// The entries with their times counted from the first, so that two recordings compare whole.
std::vector<LogEntry> fromFirst(std::vector<LogEntry> entries) {
  if (entries.empty()) return entries;
  const long long first = entries.front().micros;
  for (LogEntry& entry : entries) entry.micros -= first;
  return entries;
}

bool operator==(const LogEntry& a, const LogEntry& b) {
  return a.micros == b.micros && a.rest == b.rest;
}

void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << entry.micros << " " << entry.rest;
}

class VirtualBus : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> words) {
    return testsupport::runProgram(words, {board_.environment()}, {}, 20s);
  }
  std::filesystem::path writeLog(const std::string& name, const std::string& text) {
    const auto file = board_.directory() / name;
    std::ofstream(file) << text;
    return file;
  }
  // What a dump shows while `words` run, `count` frames, as they were written and as entries.
  std::vector<LogEntry> dumpWhile(const std::vector<std::string>& words, std::size_t count, std::string* text) {
    ChildProcess dump({"boardsim", "dump"}, {board_.environment()}, ChildProcess::Errors::readable);
    EXPECT_THAT(dump.readErrorLine(), HasSubstr("listening"));
    const ProcessResult result = run(words);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<LogEntry> entries;
    const testsupport::Pattern format(R"(\((\d+)\.(\d{6})\) (.*))");
    while (entries.size() < count) {
      const std::string line = dump.readLine(5s);
      const auto parts = format.match(line);
      if (!parts) {
        ADD_FAILURE() << "not a candump line: '" << line << "'";
        break;
      }
      entries.push_back({std::stoll((*parts)[1]) * 1000000 + std::stoll((*parts)[2]), (*parts)[3]});
      *text += line + "\n";
    }
    dump.kill();
    return entries;
  }

  BoardProcess board_;
};

// As candump -l writes it on a real bus: the Unix epoch's times, another interface, an error frame.
const char kRecording[] =
    "(1436509052.249713) vcan0 2AA#03080A\n"
    "(1436509052.251000) vcan0 1DE6C47B#DEAD\n"
    "(1436509052.251000) vcan0 20000080#0000000000000000\n"
    "(1436509052.262500) vcan0 123#R4\n"
    "(1436509053.000001) vcan0 00000033#\n"
    "(1436509053.004000) vcan0 005#0001020304050607\n";
const std::vector<LogEntry> kPlayed = {{0, "can0 2AA#03080A"},
                                       {1287, "can0 1DE6C47B#DEAD"},
                                       {12787, "can0 123#R4"},
                                       {750288, "can0 00000033#"},
                                       {754287, "can0 005#0001020304050607"}};

// On an idle bus each frame ends as long after the first as in the log, to the microsecond; so a dump of
// the replay replays as itself.
TEST_F(VirtualBus, AReplayedLogKeepsItsFramesAndTimesAndItsDumpReplaysTheSame) {
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);  // the controller acknowledges
  const auto recording = writeLog("recording.log", kRecording);
  std::string first;
  EXPECT_EQ(fromFirst(dumpWhile({"boardsim", "replay", recording.string()}, kPlayed.size(), &first)), kPlayed);
  const auto dumped = writeLog("dumped.log", first);
  // The bus is free once the last frame's intermission has passed, which on a virtual board that nothing
  // else keeps busy takes the next program to pass it.
  const auto pause = [&] { run({"VELMORA", "--read", "--timeout", "1"}); };
  pause();
  std::string second;
  EXPECT_EQ(fromFirst(dumpWhile({"boardsim", "replay", dumped.string()}, kPlayed.size(), &second)), kPlayed);

  // --gap in place of the times, the passes of --loop as far apart.
  pause();
  std::string looped;
  const auto passes = dumpWhile({"boardsim", "replay", dumped.string(), "--gap", "5", "--loop", "2"}, 10, &looped);
  const std::vector<LogEntry> entries = fromFirst(passes);
  ASSERT_EQ(entries.size(), 10u);
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i], (LogEntry{static_cast<long long>(5000 * i), kPlayed[i % 5].rest}));
}

TEST_F(VirtualBus, ReplayRefusesALogItCannotReadBeforeItSendsAnything) {
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"(1.000000) can0 123#11\n(1.000100) can0 123#1\n", "line 2: data '1': up to 8 bytes, two hex digits each"},
      {"(1.000000) can0 123#11\n\n(1.5) can0 123#11\n", "line 3: '(1.5) can0 123#11' does not begin with"},
      {"(1.000000) can0 123##311\n", "line 1: data '#311'"},
      {"123#11\n", "line 1: '123#11' does not begin with (SECONDS.MICROSECONDS)"},
      {"(1.000000) can0 20000080#0000000000000000\n", "holds no frame to play"},
  };
  for (const auto& c : cases) {
    const auto log = writeLog("bad.log", c.text);
    const ProcessResult result = run({"boardsim", "replay", log.string()});
    EXPECT_EQ(result.status, 2) << c.text;
    EXPECT_THAT(result.err, HasSubstr(c.error)) << c.text;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  EXPECT_THAT(run({"boardsim", "status"}).out, HasSubstr("CAN bus: 0 frames sent"));
}

// Nobody at the replay's bit rate: the first frame is retried until the limit, and the end says how many
// frames were not sent and which line's frame nobody took.
TEST_F(VirtualBus, ReplaySaysWhichFramesNobodyAcknowledged) {
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
  const auto log = writeLog("recording.log", kRecording);
  const ProcessResult result = run({"boardsim", "replay", log.string(), "--bitrate", "250000"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "boardsim replay: leaving out 1 error frame\n"
            "boardsim replay: 5 of 5 frames were not sent: nobody acknowledged the frame of line 1 (2AA#03080A) "
            "within 2 s; no station on the bus at 250000 bit/s?\n");
}

// One frame of 112 bits on the wire, stuffing and intermission included, every millisecond at 500000 bit/s:
// 224 us in each, a load of 22.4 %.
const char kEveryMillisecond[] = "(0.000000) can0 123#1122334455667788\n";

TEST_F(VirtualBus, StatusShowsTheLoadOverTheLastSecondAndSinceStart) {
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
  const auto log = writeLog("every-ms.log", kEveryMillisecond);
  ASSERT_EQ(run({"boardsim", "replay", log.string(), "--gap", "1", "--loop", "1000"}).status, 0);
  // The board's clock has not moved since the last frame.
  EXPECT_THAT(run({"boardsim", "status"}).out,
              ::testing::ContainsRegex("\nCAN bus load: 22\\.4 % over the last second, [0-9.]+ % since start\n"));
  // Nobody at 250000 bit/s: each attempt of 2AA#03080A takes 80 bits up to its intermission's end, and once
  // its transmitter is error passive 8 more bits pass between them.
  const auto recording = writeLog("recording.log", kRecording);
  EXPECT_EQ(run({"boardsim", "replay", recording.string(), "--bitrate", "250000"}).status, 1);
  EXPECT_THAT(run({"boardsim", "status"}).out, HasSubstr("\nCAN bus load: 90.9 % over the last second"));
}

// busload's intervals are the board's: every 100 ms of the replay of a frame a millisecond has 100 frames
// and 22.4 % load, wherever the intervals begin.
TEST_F(VirtualBus, BusloadPrintsALinePerIntervalOfBoardTime) {
  ASSERT_EQ(run({"VELMORA", "--activate"}).status, 0);
  const auto log = writeLog("every-ms.log", kEveryMillisecond);
  // A replay of 100 s of board time, under way: busload joins a busy bus.
  ChildProcess dump({"boardsim", "dump"}, {board_.environment()}, ChildProcess::Errors::readable);
  ASSERT_THAT(dump.readErrorLine(), HasSubstr("listening"));
  ChildProcess replay({"boardsim", "replay", log.string(), "--gap", "1", "--loop", "100000"}, {board_.environment()});
  ASSERT_THAT(dump.readLine(), HasSubstr("can0 123#1122334455667788"));
  dump.kill();
  ChildProcess busload({"boardsim", "busload", "--interval", "100"}, {board_.environment()});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(busload.readLine(), "load 22.4 %, 100 frames, 0 error frames") << i;
  busload.kill();
  replay.kill();
}

}  // namespace
