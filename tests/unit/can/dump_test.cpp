// boardsim dump, run as a program against a bus served by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "heard_frames.h"
#include "pattern.h"
#include "process.h"
#include "station_server.h"
#include "temporary_directory.h"

namespace can {
namespace {

using namespace std::chrono_literals;
using testing::dataFrame;
using testing::remoteFrame;

struct Expected {
  CanFrame frame;
  const char* line;    // after the time stamp
  const char* tshark;  // id, extended, remote, length, data as tshark prints them (a remote frame's
                       // data shows as zeros)
};

const Expected kTraffic[] = {
    {dataFrame(0x2AA, {3, 8, 10}), "can0 2AA#03080A", "682\t0\t0\t3\t03080a"},
    {remoteFrame(0x123, 4), "can0 123#R4", "291\t0\t1\t4\t00000000"},
    {remoteFrame(0x7FF, 0), "can0 7FF#R", "2047\t0\t1\t0\t"},
    {dataFrame(0x1DE6C47B, {0xDE, 0xAD}, true), "can0 1DE6C47B#DEAD", "501662843\t1\t0\t2\tdead"},
    {dataFrame(0x33, {}, true), "can0 00000033#", "51\t1\t0\t0\t"},
    {dataFrame(0x5, {0, 1, 2, 3, 4, 5, 6, 7}), "can0 005#0001020304050607", "5\t0\t0\t8\t0001020304050607"},
};

std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

class DumpTest : public ::testing::Test {
 protected:
  // Runs the dump until it has shown the traffic's last frame, which every filter here passes; returns its
  // lines after the time stamp.
  std::vector<std::string> dumpTraffic(const std::vector<std::string>& extra = {}) {
    return dumpWhile(
        [&] {
          for (const auto& expected : kTraffic) sender_.send(expected.frame);
        },
        std::string(std::end(kTraffic)[-1].line).substr(5), extra);
  }

  // Runs the dump, once it has joined, while `act` makes traffic, until it has shown a line that ends with
  // `last` (a frame's ID#DATA).
  std::vector<std::string> dumpWhile(const std::function<void()>& act, const std::string& last,
                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {testsupport::binary("boardsim").string(), "dump", "--dir",
                                     directory_.path().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    testsupport::ChildProcess dump(argv, {}, testsupport::ChildProcess::Errors::readable);
    // Until the tap has joined, frames pass it by.
    EXPECT_EQ(dump.readErrorLine(5s),
              "boardsim dump: listening on the bus of the board in " + directory_.path().string());
    act();
    std::vector<std::string> shown;
    const testsupport::Pattern format(R"(\((\d+)\.(\d{6})\) (\S+ (.*)))");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    while (shown.empty() || !shown.back().ends_with(" " + last)) {
      const std::string line = dump.readLine(5s);
      const auto parts = format.match(line);
      if (!parts) {
        ADD_FAILURE() << "not a candump line: '" << line << "'";
        break;
      }
      EXPECT_LT(std::chrono::abs(now - std::chrono::seconds(std::stoll((*parts)[1]))), 60s);
      shown.push_back((*parts)[3]);
    }
    dump.kill();
    return shown;
  }

  testsupport::TemporaryDirectory directory_;
  CanBus bus_;
  StationServer server_{bus_, directory_.path()};
  FifoStation sender_{bus_, 500000, Listening::on, 64, nullptr};
  FifoStation acknowledger_{bus_, 500000, Listening::on, 0, nullptr};
};

TEST_F(DumpTest, PrintsEveryFrameInTheCandumpLogFormat) {
  std::vector<std::string> expected;
  for (const auto& traffic : kTraffic) expected.push_back(traffic.line);
  EXPECT_EQ(dumpTraffic(), expected);
}

TEST_F(DumpTest, ShowsWhatItsFiltersPassUnderItsChannelName) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
  } cases[] = {
      {{"7FF:7FF,005:7FF"}, {"can0 7FF#R", "can0 005#0001020304050607"}},
      {{"2AA:C00007FF,1DE6C47B:1FFFFFFF,005:7FF"},
       {"can0 2AA#03080A", "can0 1DE6C47B#DEAD", "can0 005#0001020304050607"}},
      {{"00000033:DFFFFFFF,005:7FF"}, {"can0 00000033#", "can0 005#0001020304050607"}},
      {{"123~7FF"},
       {"can0 2AA#03080A", "can0 7FF#R", "can0 1DE6C47B#DEAD", "can0 00000033#", "can0 005#0001020304050607"}},
      {{"--channel", "vcan3", "005:7FF"}, {"vcan3 005#0001020304050607"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dumpTraffic(c.arguments), c.lines) << c.arguments.front();
}

TEST_F(DumpTest, RefusesABadFilterOrChannelBeforeItListens) {
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"123:7FF,12x:7FF"}, "boardsim dump: filter '12x:7FF': ID and MASK take 1 to 8 hex digits each\n"},
      {{"--channel", "can 0"},
       "boardsim dump: --channel: must be 1 to 15 characters without blanks, parentheses or # (boardsim dump "
       "--help shows how)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testsupport::binary("boardsim").string(), "dump", "--dir",
                                     directory_.path().string()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = testsupport::runProgram(argv);
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(DumpTest, PcapIsDecodedBySocketCanReaders) {
  if (run("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
  const auto pcap = directory_.path() / "bus.pcap";
  dumpTraffic({"--pcap", pcap.string()});
  const std::string decoded = run("tshark -r '" + pcap.string() +
                                  "' -T fields -e can.id -e can.flags.xtd -e can.flags.rtr -e can.len -e data.data "
                                  "2>/dev/null");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = decoded.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(decoded.substr(start, end - start));
  }
  std::vector<std::string> expected;
  for (const auto& traffic : kTraffic) expected.push_back(traffic.tshark);
  EXPECT_EQ(lines, expected) << decoded;
}

// Error frames in SocketCAN's layout: the error flag with the protocol, bus-error and counter classes
// (20000288), a bit error (01) in the data field (0A), the transmitter's TEC (8, then 16) and REC; --no-errors
// leaves them out, and filters pass them by class.
TEST_F(DumpTest, ShowsErrorFramesInSocketCanLayoutUnlessToldNot) {
  const CanFrame frame = dataFrame(0x5B7, {1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, {"can0 20000288#0000010A00000800", "can0 20000288#0000010A00001000", "can0 5B7#0102030405060708"}},
      {{"--no-errors"}, {"can0 5B7#0102030405060708"}},
      // Filters pass error frames by their classes: protocol violations (08) here, none without #ERRMASK.
      // The sender's TEC goes on from 30: two cases of two errors (8 each) and one frame sent (-1).
      {{"5B7:7FF,#8"},
       {"can0 20000288#0000010A00002600", "can0 20000288#0000010A00002E00", "can0 5B7#0102030405060708"}},
      {{"5B7:7FF,#20"}, {"can0 5B7#0102030405060708"}},
      {{"5B7:7FF"}, {"can0 5B7#0102030405060708"}},
  };
  for (const auto& c : cases) {
    const auto shown = dumpWhile(
        [&] {
          ASSERT_TRUE(bus_.corrupt({"", false, 2, std::nullopt}, bus_.lock()));
          sender_.send(frame);
        },
        "5B7#0102030405060708", c.extra);
    EXPECT_EQ(shown, c.lines);
  }
}

// A station at another bit rate loses step on the frame and flags it (a stuff error, 04): the transmitter
// counts each attempt's error, error passive (0C, TX passive 20) from TEC 128 and bus-off (4C) at 256.
TEST_F(DumpTest, ShowsTheErrorFramesOfABitTimingFault) {
  const FifoStation misfit{bus_, 250000, Listening::on, 0, nullptr};
  std::vector<std::string> expected;
  for (int tec = 8; tec < 256; tec += 8) {
    char line[64];
    std::snprintf(line, sizeof line,
                  tec < 128 ? "can0 20000288#000004000000%02X00" : "can0 2000028C#002004000000%02X00", tec);
    expected.push_back(line);
  }
  expected.push_back("can0 200002CC#002004000000FF00");
  EXPECT_EQ(dumpWhile(
                [&] {
                  sender_.send(dataFrame(0x5B7, {1, 2, 3, 4, 5, 6, 7, 8}));
                },
                "200002CC#002004000000FF00"),
            expected);
}

TEST_F(DumpTest, FailsWithoutABoard) {
  testsupport::TemporaryDirectory empty;
  const auto result =
      testsupport::runProgram({testsupport::binary("boardsim").string(), "dump", "--dir", empty.path().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("boardsim dump: no board answers in"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace can
