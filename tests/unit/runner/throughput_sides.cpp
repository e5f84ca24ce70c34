/*
 * Runs the console's receive and transmit throughput tests through RunTest while a second thread
 * plays the peer, then checks the console's lines and the frames or filter requests. The peer's
 * script starts the same way in both: it hears the command frame, switches to the test bit rate,
 * and then sends or listens. The case tables are set for the virtual clock; the real-time
 * functions pick one case from them by name and change only its clock. RunTest and the peer both
 * have to finish before the results are compared.
 */
#include "throughput_sides.h"

#include <gmock/gmock.h>
#include <talven.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "board_thread.h"
#include "console.h"
#include "console_requests.h"
#include "stream_frames.h"
#include "test_runner.h"

namespace runner_test {

namespace {

using namespace std::chrono_literals;
using can_board::Station;
using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::MatchesRegex;
using ::testing::StrEq;

const Matcher<const std::string&> kTimeout[] = {StrEq("Got result -12"), StrEq("Timeout, leaving test")};

// A stream ends by falling silent, so the console's time-out lines stand between what it reports
// while reading, such as jumps, and its closing lines.
std::vector<Matcher<const std::string&>> TimedOut(std::vector<Matcher<const std::string&>> before,
                                                  std::vector<Matcher<const std::string&>> after) {
  before.insert(before.end(), std::begin(kTimeout), std::end(kTimeout));
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// Only the byte count is fixed; the time and the rate derived from it vary from run to run. The
// parentheses are escaped because they are part of the line and not a regex group.
Matcher<const std::string&> ReadBytes(int bytes) {
  return MatchesRegex("Read " + std::to_string(bytes) + " bytes in [0-9]+ msecs \\([0-9]+ bytes/sec\\)");
}

// Turns the description into a valid test name: "a gap" becomes "a_gap". The cast is needed
// because isalnum is undefined for negative char values.
std::string Name(const ReceiveCase& c) {
  std::string name = c.what;
  std::replace_if(
      name.begin(), name.end(), [](char letter) { return !std::isalnum(static_cast<unsigned char>(letter)); }, '_');
  return name;
}

std::string Name(const TransmitCase& c) {
  return c.extended ? "extended" : "standard";
}

// `what` is compared with the result of Name, so a receive case is asked for with underscores, as
// "a_gap". The loop works on copies, which leaves the table's clock setting alone. An unknown name
// throws, so a misspelt one cannot pass as an empty test.
template <class Case>
Case InRealTime(const std::vector<Case>& cases, const std::string& what) {
  for (Case c : cases) {
    if (Name(c) != what) continue;
    c.time = testsupport::BoardTime::realTime;
    return c;
  }
  throw std::invalid_argument("no throughput case " + what);
}

}  // namespace

void PrintTo(const ReceiveCase& c, std::ostream* out) {
  *out << c.what;
}

void PrintTo(const TransmitCase& c, std::ostream* out) {
  *out << "test " << int(c.testId);
}

// A stream passes if each sequence number follows the last modulo 256, starting as if 255 had come
// before: a first 0 is in order, a first 5 is a jump. A jump does not stop the reading, so all
// frames still count towards the total, 5 * 8 = 40 bytes for the gap, but the test fails.
std::vector<ReceiveCase> ReceiveCases() {
  return {
      ReceiveCase{"nothing",
                  0,
                  500000,
                  {},
                  0ms,
                  Exactly({"Got result -12", "Timeout, leaving test", "No data received", "Done test"}),
                  false},
      ReceiveCase{"255 then 0 is no jump", 2, 1000000, StreamFrames(kExtendedStream, true, Counting(0, 257)), 0ms,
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
                  Then({{kStandardStream, false, false, 4, {0}}}, StreamFrames(kStandardStream, false, {1, 2, 3})),
                  10ms, TimedOut({}, {ReadBytes(32), StrEq("Done test")}), true},
      ReceiveCase{"the other identifier length", 0, 500000,
                  Then(StreamFrames(kStandardStream, false, {0}), StreamFrames(kStandardStream, true, {1})), 0ms,
                  Exactly({"ID len 29 differs from expected 11, aborting", "No data received", "Done test"}), false}};
}

std::vector<TransmitCase> TransmitCases() {
  return {TransmitCase{1, kStandardStream, false}, TransmitCase{3, kExtendedStream, true}};
}

ReceiveCase ReceiveInRealTime(const std::string& what) {
  return InRealTime(ReceiveCases(), what);
}

TransmitCase TransmitInRealTime(const std::string& what) {
  return InRealTime(TransmitCases(), what);
}

std::string CaseName(const ::testing::TestParamInfo<ReceiveCase>& info) {
  return Name(info.param);
}

std::string CaseName(const ::testing::TestParamInfo<TransmitCase>& info) {
  return Name(info.param);
}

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
  // Done before RunTest starts. The peer cannot be waiting for the filter request yet, because it
  // is held up until RunTest sends the command frame.
  TakeConsoleRequests();
  ce::ConsoleCapture capture;
  const int result = RunTest(c.testId, 1000, c.bitrate);
  peer.get();

  EXPECT_EQ(result, c.passed ? 1 : 0);
  EXPECT_THAT(TestLines(capture.text()), ElementsAreArray(Then(c.lines, Result(c.testId, c.passed))));

  // The filter lets the stream's identifier through, of either length, and is gone before the file closes.
  const ConsoleRequests requests = TakeConsoleRequests();
  // Set bit rate, write and set bit rate come first, which puts the added filter at index 3. The
  // removal has to be a separate request after it, hence at least five.
  ASSERT_GE(requests.requests.size(), 5u);
  const Request& add = requests.requests[3];
  const Request& remove = requests.requests.back();
  ASSERT_EQ(add.code, DWORD(TALVEN_IOCTL_ADD_FILTER));
  const auto filter = add.Input<CAN_FILTER>();
  EXPECT_EQ(filter.idValue, c.testId == 0 ? kStandardStream : kExtendedStream);
  EXPECT_EQ(filter.idMask, 0xFFFFFFFFu);
  // The OR is 0 only if all four fields are. Frames of both identifier lengths then pass the
  // filter, which the case with the other length needs: the console itself has to see the 29-bit
  // frame to reject it.
  EXPECT_EQ(filter.extendedMask | filter.extendedValue | filter.remoteMask | filter.remoteValue, 0u);
  ASSERT_EQ(remove.code, DWORD(TALVEN_IOCTL_REMOVE_FILTER));
  EXPECT_TRUE(remove.done);
  // The filter is removed by the value that adding it returned.
  EXPECT_EQ(remove.Input<DWORD>(), add.Output<DWORD>());
}

// The station switches to the test bit rate as the peer does and keeps every frame it hears.
TEST_P(TransmitSide, SendsTheNumberedStreamForTheDuration) {
  const TransmitCase& c = GetParam();
  board.Activate();
  Station station(board);
  auto peer = testsupport::BoardThread([&] {
    // EXPECT and not ASSERT, because this lambda returns the frames and ASSERT works only in
    // functions that return void.
    EXPECT_TRUE(station.Receive());  // the command frame
    station.SetBitrate(1000000);
    return station.ReceiveUntilSilent(500ms);
  });
  ce::ConsoleCapture capture;
  const int result = RunTest(c.testId, 1000, 1000000);
  const std::vector<can::CanFrame> frames = peer.get();

  EXPECT_EQ(result, 1);
  // With more than 256 frames the loop below also sees the number go from 255 back to 0: frame 256
  // carries 0, frame 257 carries 1.
  ASSERT_GT(frames.size(), 256u);  // the sequence wraps
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i], StreamFrame(c.id, c.extended, static_cast<std::uint8_t>(i)));
  }
  // The same number serves as bytes and as bytes per second, which holds only because the duration
  // is 1000 ms.
  const std::string bytes = std::to_string(frames.size() * 8);
  EXPECT_THAT(TestLines(capture.text()),
              ElementsAreArray(Then(
                  Exactly({"TestTXThroughput: Written " + bytes + " bytes in 1000 msecs (" + bytes + " bytes/sec)"}),
                  Result(c.testId, true))));
}

}  // namespace runner_test
