// The console's halves of the remote-frame tests, run through RunTest against a station on the board's bus
// that plays the peer by script.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talven.h>

#include <string>
#include <vector>

#include "board_thread.h"
#include "console_lines.h"
#include "console_requests.h"
#include "stream_frames.h"
#include "talven_board.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using can_board::Station;
using can_board::TalvenBoard;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;
using ::testing::StrEq;

std::vector<can::CanFrame> Remotes(bool extended, const std::vector<std::uint32_t>& ids) {
  std::vector<can::CanFrame> frames;
  for (std::uint32_t id : ids) frames.push_back(RemoteFrame(id, extended, id % 8));
  return frames;
}

// Progress lines come when the run is slow, which a busy machine decides.
std::vector<std::string> WithoutProgress(std::vector<std::string> lines) {
  std::erase_if(lines,
                [](const std::string& line) { return line.starts_with("Received ") && line.ends_with(" messages"); });
  return lines;
}

// As the peer does: the command frame, then at the test bit rate every frame until 500 ms of silence.
testsupport::BoardThread<std::vector<can::CanFrame>> HearTheTest(Station& station) {
  return testsupport::BoardThread([&station] {
    EXPECT_TRUE(station.Receive());
    station.SetBitrate(1000000);
    return station.ReceiveUntilSilent(500ms);
  });
}

struct RemoteReceiveCase {
  const char* what;
  signed char testId;
  std::vector<can::CanFrame> frames;
  std::chrono::milliseconds gap;
  LineMatchers lines;  // after "Set bitrate ... for test", before the result
  bool passed;
};

void PrintTo(const RemoteReceiveCase& c, std::ostream* out) {
  *out << c.what;
}

LineMatchers ReadFrames(int frames) {
  return {MatchesRegex("Read " + std::to_string(frames) + " frames in [0-9]+ msecs \\([0-9]+ frames/sec\\)")};
}

const LineMatchers kTimedOut = Exactly({"Got result -12", "Timeout, leaving test"});
const char kLoss[] = "Some sequence jumps were detected, assuming data loss !";

// 0 to 0x7FF, then 0 and 1 again, with a data frame and an extended remote frame among them that the
// console's filter holds back.
std::vector<can::CanFrame> StandardWrap() {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id <= 0x7FF; ++id) ids.push_back(id);
  ids.push_back(0);
  ids.push_back(1);
  std::vector<can::CanFrame> frames = Remotes(false, ids);
  frames.insert(frames.begin() + 100, StreamFrame(100, false, 0));
  frames.insert(frames.begin() + 200, RemoteFrame(199, true));
  return frames;
}

class RemoteFramesReceived : public ::testing::TestWithParam<RemoteReceiveCase> {
 protected:
  TalvenBoard board;
};

TEST_P(RemoteFramesReceived, ChecksTheIdentifiersOfTheTypesRemoteFrames) {
  const RemoteReceiveCase& c = GetParam();
  board.Activate();
  Station station(board);
  auto peer = testsupport::BoardThread([&] {
    ASSERT_TRUE(station.Receive());  // the command frame
    station.SetBitrate(1000000);
    // The peer pauses for the console to add its filter; here the filter is awaited.
    ASSERT_TRUE(AwaitConsoleRequest(TALVEN_IOCTL_ADD_FILTER));
    station.Send(c.frames, c.gap);
  });
  TakeConsoleRequests();
  const ConsoleRun run = RunTestInThread(c.testId, 1000, 1000000);
  peer.get();

  EXPECT_EQ(run.result, c.passed ? 1 : 0);
  EXPECT_THAT(WithoutProgress(run.lines), ElementsAreArray(Then(c.lines, Result(c.testId, c.passed))));

  // Remote frames of the test's type, any identifier; the filter is gone before the file closes.
  const ConsoleRequests requests = TakeConsoleRequests();
  ASSERT_GE(requests.requests.size(), 5u);
  const Request& add = requests.requests[3];
  const Request& remove = requests.requests.back();
  ASSERT_EQ(add.code, DWORD(TALVEN_IOCTL_ADD_FILTER));
  const auto filter = add.Input<CAN_FILTER>();
  EXPECT_EQ(filter.idMask, 0u);
  EXPECT_EQ(filter.extendedValue, c.testId == 6 ? 1u : 0u);
  EXPECT_EQ(filter.extendedMask, 1u);
  EXPECT_EQ(filter.remoteValue, 1u);
  EXPECT_EQ(filter.remoteMask, 1u);
  ASSERT_EQ(remove.code, DWORD(TALVEN_IOCTL_REMOVE_FILTER));
  EXPECT_TRUE(remove.done);
  EXPECT_EQ(remove.Input<DWORD>(), add.Output<DWORD>());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RemoteFramesReceived,
    ::testing::Values(RemoteReceiveCase{"standard_across_0x7FF", 4, StandardWrap(), 0ms,
                                        Then(kTimedOut, Then(ReadFrames(2050), Exactly({"Done test"}))), true},
                      // The first frame 0 follows 0x1FFFFFFF; a repeated frame is a jump.
                      RemoteReceiveCase{"extended_with_a_repeat", 6, Remotes(true, {0, 1, 1, 3}), 10ms,
                                        Then(Exactly({"ID jumped from 1 to 1", "ID jumped from 1 to 3"}),
                                             Then(kTimedOut, Then(ReadFrames(4), Exactly({kLoss, "Done test"})))),
                                        false},
                      // The jump shows, the loss line does not: one frame spans no time.
                      RemoteReceiveCase{"a_single_frame_5", 6, Remotes(true, {5}), 0ms,
                                        Then(Exactly({"ID jumped from 536870911 to 5"}),
                                             Then(kTimedOut, Exactly({"No data received", "Done test"}))),
                                        false}),
    [](const auto& info) { return std::string(info.param.what); });

class RemoteFramesSent : public ::testing::TestWithParam<bool> {
 protected:
  TalvenBoard board;
};

// The station switches to the test bit rate as the peer does and keeps every frame it hears.
TEST_P(RemoteFramesSent, SendsRemoteFramesCountingUpForTheDuration) {
  const bool extended = GetParam();
  board.Activate();
  Station station(board);
  auto peer = HearTheTest(station);
  TakeConsoleRequests();
  const ConsoleRun run = RunTestInThread(extended ? 7 : 5, 1000, 1000000);
  const std::vector<can::CanFrame> frames = peer.get();

  EXPECT_EQ(run.result, 1);
  ASSERT_GT(frames.size(), 8u);
  // The identifier is the frame number, of which the driver keeps the type's bits.
  const std::uint32_t mask = extended ? 0x1FFFFFFF : 0x7FF;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frames[i], RemoteFrame(std::uint32_t(i) & mask, extended, std::uint8_t(i % 8)));
  }
  const std::string count = std::to_string(frames.size());
  EXPECT_THAT(run.lines, ElementsAreArray(Then(Exactly({"TestTXRemoteFrames: Written " + count +
                                                            " frames in 1000 msecs (" + count + " frames/sec)",
                                                        "Done test"}),
                                               Result(extended ? 7 : 5, true))));
  const ConsoleRequests requests = TakeConsoleRequests();
  ASSERT_GE(requests.requests.size(), 4u);
  const auto first = requests.requests[3].Input<CAN_TRANSFER>();
  EXPECT_EQ(first.data, nullptr);
  EXPECT_EQ(first.remote, 1u);
  EXPECT_EQ(first.idLength, extended ? 29u : 11u);
  EXPECT_EQ(first.timeout, 3000u);
  EXPECT_EQ(first.abortOnTimeout, 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, RemoteFramesSent, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "extended" : "standard"; });

// The console's frame number passes 0x7FF and the driver keeps its 11 bits: 0x7FF steps to 0. The first
// 2040 writes are answered as sent without the bus, so that the step comes at once on any machine.
TEST(RemoteFramesWrap, TheStandardStreamStepsFrom0x7FFTo0) {
  TalvenBoard board;
  board.Activate();
  Station station(board);
  auto peer = HearTheTest(station);
  constexpr std::uint32_t kSkipped = 2040;
  std::uint32_t writes = 0;
  ScriptedRequests script([&](DWORD code, void* in, DWORD) -> std::optional<BOOL> {
    auto* transfer = static_cast<CAN_TRANSFER*>(in);
    if (code != TALVEN_IOCTL_WRITE || !transfer->remote || ++writes > kSkipped) return std::nullopt;
    transfer->result = 0;
    return TRUE;
  });
  const ConsoleRun run = RunTestInThread(5, 1000, 1000000);
  const std::vector<can::CanFrame> frames = peer.get();
  EXPECT_EQ(run.result, 1);
  ASSERT_GT(frames.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const std::uint32_t number = kSkipped + std::uint32_t(i);
    EXPECT_EQ(frames[i], RemoteFrame(number & 0x7FF, false, std::uint8_t(number % 8))) << number;
  }
  EXPECT_EQ(frames[8], RemoteFrame(0, false, 0));
}

struct ScriptedRemoteCase {
  const char* what;
  DWORD duration;
  // The answer to the console's n-th remote-frame write, counting from 1; nullopt: the driver's own.
  std::function<std::optional<BOOL>(int n, CAN_TRANSFER& transfer)> answer;
  LineMatchers lines;
  bool passed;
};

void PrintTo(const ScriptedRemoteCase& c, std::ostream* out) {
  *out << c.what;
}

class RemoteFramesScripted : public ::testing::TestWithParam<ScriptedRemoteCase> {
 protected:
  TalvenBoard board;
};

TEST_P(RemoteFramesScripted, ReportsWhatTheDriverAnswers) {
  const ScriptedRemoteCase& c = GetParam();
  board.Activate();
  Station station(board);
  auto peer = HearTheTest(station);
  int writes = 0;
  ScriptedRequests script([&](DWORD code, void* in, DWORD) -> std::optional<BOOL> {
    auto* transfer = static_cast<CAN_TRANSFER*>(in);
    if (code != TALVEN_IOCTL_WRITE || !transfer->remote) return std::nullopt;
    return c.answer(++writes, *transfer);
  });
  TakeConsoleRequests();
  const ConsoleRun run = RunTestInThread(5, c.duration, 1000000);
  const std::vector<can::CanFrame> frames = peer.get();

  EXPECT_EQ(run.result, c.passed ? 1 : 0);
  EXPECT_THAT(run.lines, ElementsAreArray(Then(c.lines, Result(5, c.passed))));
  if (!c.passed) {
    EXPECT_TRUE(frames.empty());
    return;
  }
  // The frame refused for an overflow is written again: the numbers on the bus have no gap.
  ASSERT_GT(frames.size(), 8u);
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].id, i & 0x7FF) << i;
  const ConsoleRequests requests = TakeConsoleRequests();
  ASSERT_GT(requests.requests.size(), 9u);
  EXPECT_EQ(requests.requests[7].Input<CAN_TRANSFER>().id, 4u);
  EXPECT_EQ(requests.requests[8].Input<CAN_TRANSFER>().id, 4u);
  EXPECT_EQ(requests.requests[8].Input<CAN_TRANSFER>().length, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RemoteFramesScripted,
    ::testing::Values(
        ScriptedRemoteCase{
            "an_overflow_on_frame_4",
            1000,
            [](int n, CAN_TRANSFER& transfer) -> std::optional<BOOL> {
              if (n != 5) return std::nullopt;
              transfer.result = CAN_ERR_TX_OVERFLOW;
              return TRUE;
            },
            {StrEq("TX Overflow"),
             MatchesRegex("TestTXRemoteFrames: Written [0-9]+ frames in 1000 msecs \\([0-9]+ frames/sec\\)"),
             StrEq("Done test")},
            true},
        ScriptedRemoteCase{"a_time_out", 1000,
                           [](int, CAN_TRANSFER& transfer) -> std::optional<BOOL> {
                             transfer.result = CAN_ERR_TIMEOUT;
                             return TRUE;
                           },
                           Exactly({"TX error -12, aborting test"}), false},
        ScriptedRemoteCase{"a_failed_request", 1000, [](int, CAN_TRANSFER&) -> std::optional<BOOL> { return FALSE; },
                           Exactly({"TestTXRemoteFrames: Failed in DeviceIoControl"}), false},
        // The pause is part of the duration: no frame is written, and no peer was reached.
        ScriptedRemoteCase{"a_duration_within_the_start_pause", 50,
                           [](int, CAN_TRANSFER&) -> std::optional<BOOL> { return std::nullopt; },
                           Exactly({"TestTXRemoteFrames: No frame written in 50 msecs, aborting test"}), false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace runner_test
