// The console's halves of the throughput tests, run through RunTest against a station on the board's bus
// that plays the peer by script.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talven.h>

#include <regex>
#include <string>
#include <vector>

#include "board_thread.h"
#include "console.h"
#include "console_lines.h"
#include "console_requests.h"
#include "stream_frames.h"
#include "talven_board.h"
#include "test_runner.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using can_board::Station;
using can_board::TalvenBoard;
using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::MatchesRegex;
using ::testing::StrEq;

constexpr std::uint32_t kStandardStream = 0x5B7;
constexpr std::uint32_t kExtendedStream = 0x1DE6C47B;

std::vector<int> Counting(int count) {
  std::vector<int> sequences;
  for (int i = 0; i < count; ++i) sequences.push_back(i % 256);
  return sequences;
}

struct ReceiveCase {
  const char* what;
  signed char testId;
  DWORD bitrate;
  std::vector<can::CanFrame> frames;
  std::chrono::milliseconds gap;
  std::vector<Matcher<const std::string&>> lines;  // after "Set bitrate ... for test", before the result
  bool passed;
};

void PrintTo(const ReceiveCase& c, std::ostream* out) {
  *out << c.what;
}

std::vector<can::CanFrame> Join(std::vector<can::CanFrame> a, const std::vector<can::CanFrame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Matcher<const std::string&> kTimeout[] = {StrEq("Got result -12"), StrEq("Timeout, leaving test")};

std::vector<Matcher<const std::string&>> TimedOut(std::vector<Matcher<const std::string&>> before,
                                                  std::vector<Matcher<const std::string&>> after) {
  before.insert(before.end(), std::begin(kTimeout), std::end(kTimeout));
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

Matcher<const std::string&> ReadBytes(int bytes) {
  return MatchesRegex("Read " + std::to_string(bytes) + " bytes in [0-9]+ msecs \\([0-9]+ bytes/sec\\)");
}

class ReceiveSide : public ::testing::TestWithParam<ReceiveCase> {
 protected:
  TalvenBoard board;
};

TEST_P(ReceiveSide, ChecksEveryFrameAndRemovesItsFilter) {
  const ReceiveCase& c = GetParam();
  board.Activate();
  Station station(board);
  auto peer = testsupport::BoardThread([&] {
    ASSERT_TRUE(station.Receive());  // the command frame
    station.SetBitrate(c.bitrate);
    // The peer pauses for the console to add its filter; here the filter is awaited.
    ASSERT_TRUE(AwaitConsoleRequest(TALVEN_IOCTL_ADD_FILTER));
    station.Send(c.frames, c.gap);
  });
  TakeConsoleRequests();
  ce::ConsoleCapture capture;
  const int result = RunTest(c.testId, 1000, c.bitrate);
  peer.get();

  EXPECT_EQ(result, c.passed ? 1 : 0);
  EXPECT_THAT(TestLines(capture.text()), ElementsAreArray(Then(c.lines, Result(c.testId, c.passed))));

  // The filter lets the stream's identifier through, of either length, and is gone before the file closes.
  const ConsoleRequests requests = TakeConsoleRequests();
  ASSERT_GE(requests.requests.size(), 5u);
  const Request& add = requests.requests[3];
  const Request& remove = requests.requests.back();
  ASSERT_EQ(add.code, DWORD(TALVEN_IOCTL_ADD_FILTER));
  const auto filter = add.Input<CAN_FILTER>();
  EXPECT_EQ(filter.idValue, c.testId == 0 ? kStandardStream : kExtendedStream);
  EXPECT_EQ(filter.idMask, 0xFFFFFFFFu);
  EXPECT_EQ(filter.extendedMask | filter.extendedValue | filter.remoteMask | filter.remoteValue, 0u);
  ASSERT_EQ(remove.code, DWORD(TALVEN_IOCTL_REMOVE_FILTER));
  EXPECT_TRUE(remove.done);
  EXPECT_EQ(remove.Input<DWORD>(), add.Output<DWORD>());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReceiveSide,
    ::testing::Values(
        ReceiveCase{"nothing",
                    0,
                    500000,
                    {},
                    0ms,
                    Exactly({"Got result -12", "Timeout, leaving test", "No data received", "Done test"}),
                    false},
        ReceiveCase{"255 then 0 is no jump", 2, 1000000, StreamFrames(kExtendedStream, true, Counting(258)), 0ms,
                    TimedOut({}, {ReadBytes(258 * 8), StrEq("Done test")}), true},
        ReceiveCase{"a first frame with 5", 0, 500000, StreamFrames(kStandardStream, false, {5, 6, 7}), 20ms,
                    TimedOut({StrEq("Seq jumped from 255 to 5")},
                             {ReadBytes(24), StrEq("Some sequence jumps were detected, assuming data loss !"),
                              StrEq("Done test")}),
                    false},
        ReceiveCase{"a gap", 0, 500000, StreamFrames(kStandardStream, false, {0, 1, 2, 4, 5}), 10ms,
                    TimedOut({StrEq("Seq jumped from 2 to 4")},
                             {ReadBytes(40), StrEq("Some sequence jumps were detected, assuming data loss !"),
                              StrEq("Done test")}),
                    false},
        // The driver leaves 4 in the record's length; the frames after it still have room for 8 bytes.
        ReceiveCase{"a short frame first", 0, 500000,
                    Join({{kStandardStream, false, false, 4, {0}}}, StreamFrames(kStandardStream, false, {1, 2, 3})),
                    10ms, TimedOut({}, {ReadBytes(32), StrEq("Done test")}), true},
        ReceiveCase{"the other identifier length", 0, 500000,
                    Join(StreamFrames(kStandardStream, false, {0}), StreamFrames(kStandardStream, true, {1})), 0ms,
                    Exactly({"ID len 29 differs from expected 11, aborting", "No data received", "Done test"}), false}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

struct TransmitCase {
  signed char testId;
  std::uint32_t id;
  bool extended;
};

class TransmitSide : public ::testing::TestWithParam<TransmitCase> {
 protected:
  TalvenBoard board;
};

// The station switches to the test bit rate as the peer does and keeps every frame it hears.
TEST_P(TransmitSide, SendsTheNumberedStreamForTheDuration) {
  const TransmitCase& c = GetParam();
  board.Activate();
  Station station(board);
  auto peer = testsupport::BoardThread([&] {
    EXPECT_TRUE(station.Receive());  // the command frame
    station.SetBitrate(1000000);
    return station.ReceiveUntilSilent(500ms);
  });
  ce::ConsoleCapture capture;
  const int result = RunTest(c.testId, 1000, 1000000);
  const std::vector<can::CanFrame> frames = peer.get();

  EXPECT_EQ(result, 1);
  ASSERT_GT(frames.size(), 256u);  // the sequence wraps
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i], StreamFrame(c.id, c.extended, static_cast<std::uint8_t>(i)));
  }
  const std::string bytes = std::to_string(frames.size() * 8);
  EXPECT_THAT(TestLines(capture.text()),
              ElementsAreArray(Then(
                  Exactly({"TestTXThroughput: Written " + bytes + " bytes in 1000 msecs (" + bytes + " bytes/sec)"}),
                  Result(c.testId, true))));
}

// The start pause takes up a duration this short: no frame goes out, and the test has not passed.
TEST(TransmitSideTooShort, FailsWhenNoFrameWasWritten) {
  for (const DWORD duration : {1u, 100u}) {
    SCOPED_TRACE(duration);
    TalvenBoard board;
    board.Activate();
    Station station(board);
    auto peer = testsupport::BoardThread([&] {
      EXPECT_TRUE(station.Receive());  // the command frame
      return station.ReceiveUntilSilent(300ms);
    });
    ce::ConsoleCapture capture;
    const int result = RunTest(1, duration, 500000);
    EXPECT_TRUE(peer.get().empty());
    EXPECT_EQ(result, 0);
    EXPECT_THAT(
        TestLines(capture.text()),
        ElementsAreArray(Then(Exactly({"TestTXThroughput: No frame written in " + std::to_string(duration) + " msecs"}),
                              Result(1, false))));
  }
}

void PrintTo(const TransmitCase& c, std::ostream* out) {
  *out << "test " << int(c.testId);
}

INSTANTIATE_TEST_SUITE_P(Streams, TransmitSide,
                         ::testing::Values(TransmitCase{1, kStandardStream, false},
                                           TransmitCase{3, kExtendedStream, true}),
                         [](const auto& info) { return info.param.extended ? "extended" : "standard"; });

}  // namespace
}  // namespace runner_test
