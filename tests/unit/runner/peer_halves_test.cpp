// The PC peer's halves of tests 4 to 14 against a station that plays the console: what the peer sends,
// and how it judges what it hears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pattern.h"
#include "peer_fixture.h"

namespace runner_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::StartsWith;

can::CanFrame Data(std::uint32_t id, bool extended, std::uint8_t length, std::uint8_t first = 0) {
  can::CanFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.length = length;
  frame.data[0] = first;
  return frame;
}

struct JudgeCase {
  const char* what;
  int testId;
  std::vector<can::CanFrame> frames;  // as the console sends them, in this order
  std::vector<std::string> events;    // between the test's line and its verdict
  std::string verdict;                // its start
  bool passed;
  int seconds = 0;  // the command's duration: under a second no stream is cut short, no frame is needed
};

void PrintTo(const JudgeCase& c, std::ostream* out) {
  *out << c.what;
}

class PeerJudges : public Peer, public ::testing::WithParamInterface<JudgeCase> {};

// The console's station sends its frames in the order given, so the peer hears whatever order the case
// needs; a peer off the bus for a while hears them once it comes back.
TEST_P(PeerJudges, WhatTheConsoleSent) {
  const JudgeCase& c = GetParam();
  StartPeer(true);
  Command(c.testId, 1, c.seconds, 1000000);
  // The console pauses before it sends, long enough for the peer to leave the bus first.
  const bool offBus = c.testId == 8 || c.testId == 9 || c.testId == 14;
  if (offBus) {
    ASSERT_NE(log_.WaitFor("off the bus for "), "");
  }
  for (const can::CanFrame& frame : c.frames) console_->Queue(frame);
  const std::string verdict = log_.WaitFor("test " + std::to_string(c.testId) + " verdict", 10s);
  EXPECT_EQ(Status(), c.passed ? 0 : 1);
  std::vector<std::string> lines = log_.Lines();
  ASSERT_GE(lines.size(), 3u);
  std::vector<std::string> events(lines.begin() + (offBus ? 3 : 2), lines.end() - 1);
  // A progress line comes when a second of host time passed since the last line, which a busy host decides.
  const testsupport::Pattern progress("(received|sent) [0-9]+ (remote frames|frames|cycles)");
  std::erase_if(events, [&](const std::string& line) { return progress.match(line).has_value(); });
  EXPECT_THAT(events, ElementsAreArray(c.events));
  EXPECT_THAT(verdict, StartsWith("test " + std::to_string(c.testId) + " verdict: " + c.verdict));
  EXPECT_THAT(verdict, EndsWith(c.passed ? ", PASS" : ", FAIL"));
}

std::vector<can::CanFrame> StandardAcrossTheTop() {
  std::vector<can::CanFrame> frames;
  for (std::uint32_t n = 0; n < 0x802; ++n) frames.push_back(RemoteFrame(n & 0x7FF, false, std::uint8_t(n % 8)));
  return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Halves, PeerJudges,
    ::testing::Values(
        JudgeCase{"remote_frames_across_0x7FF", 5, StandardAcrossTheTop(), {}, "2050 frames, 0 jumps, ", true},
        JudgeCase{"remote_frames_with_faults",
                  7,
                  {RemoteFrame(0, true, 0), RemoteFrame(1, true, 1), RemoteFrame(3, true, 3), RemoteFrame(4, true, 5),
                   RemoteFrame(5, false, 5), Data(5, true, 8)},
                  {"identifier jumped from 1 to 3", "wrong requested length: id 0x4 extended remote, 5 bytes",
                   "unexpected frame: id 0x5 standard remote, 5 bytes", "unexpected frame: id 0x5 extended, 8 bytes"},
                  "4 frames, 1 jumps, 1 wrong lengths, 2 unexpected frames, ",
                  false},
        // An extended frame of base 0 goes before a standard 0x59B; a standard frame before an extended
        // one of the same base.
        JudgeCase{"in_arbitration_order",
                  8,
                  {Data(0x3EC, true, 8), Data(0x100, false, 8), Data(0x100u << 18, true, 8), Data(0x59B, false, 8)},
                  {},
                  "4 frames in order",
                  true},
        JudgeCase{"out_of_arbitration_order",
                  8,
                  {Data(0x59B, false, 8), Data(0x3EC, true, 8), Data(0x100u << 18, true, 8), Data(0x100, false, 8)},
                  {"id 0x59B standard, 8 bytes came before id 0x3EC extended, 8 bytes, which goes first",
                   "id 0x4000000 extended, 8 bytes came before id 0x100 standard, 8 bytes, which goes first"},
                  "4 frames, 2 out of order",
                  false},
        // At 500 ms or less the console queues nothing; from a second on it queues.
        JudgeCase{"nothing_queued_under_a_second", 8, {}, {}, "0 frames, none needed at a duration under 1 s", true},
        JudgeCase{"nothing_queued_in_a_second", 14, {}, {}, "0 frames in order", false, 1},
        JudgeCase{"out_of_local_priority_order",
                  14,
                  {Data(0x33, false, 8, 0), Data(0x33, false, 8, 4), Data(0x33, false, 8, 1), Data(0x34, false, 8, 5)},
                  {"local priority 4 came before local priority 1, which goes first",
                   "unexpected frame: id 0x34 standard, 8 bytes"},
                  "3 frames, 1 out of order, 1 unexpected frames",
                  false},
        JudgeCase{"the_withdrawn_frame_came",
                  9,
                  {Data(1, false, 8), Data(2, false, 8)},
                  {"the withdrawn frame came: id 0x1 standard, 8 bytes"},
                  "identifier 2 received, identifier 1 received",
                  false},
        JudgeCase{"every_size", 12, SizeSeries(), {}, "9 frames of 0 to 8 bytes, as expected", true},
        JudgeCase{"a_wrong_length",
                  12,
                  SizeSeries(3),
                  {"frame 3 is not as expected: id 0x33 standard, 4 bytes"},
                  "9 frames, 1 not as expected",
                  false},
        JudgeCase{"a_frame_missing", 12, SizeSeries(-1, 8), {}, "8 frames, expected 9", false}),
    [](const auto& info) { return std::string(info.param.what); });

// Local priority stays on after test 14: a priority test that then fails names the cause and the cure.
TEST_F(Peer, APriorityTestThatFailsAfterTheLocalPriorityTestSaysWhy) {
  StartPeer();
  std::vector<std::string> verdicts;
  for (int testId : {8, 14, 8}) {
    Command(testId, 1, 0, 1000000);
    ASSERT_NE(log_.WaitFor("off the bus for "), "");
    for (const can::CanFrame& frame : {Data(0x33, false, 8, 1), Data(0x22, false, 8, 2)}) console_->Queue(frame);
    verdicts.push_back(log_.WaitFor("test " + std::to_string(testId) + " verdict"));
  }
  EXPECT_EQ(verdicts[0], "test 8 verdict: 2 frames, 1 out of order, FAIL");
  EXPECT_EQ(verdicts[2],
            "test 8 verdict: 2 frames, 1 out of order; test 14 left local priority on in the console's controller "
            "unless its driver was loaded again since: reload it with VELMORA --deactivate and VELMORA --activate, "
            "FAIL");
}

// What the peer sends for the console to receive, and when.
TEST_F(Peer, SendsRemoteFramesCountingAcrossTheTopAfterAPause) {
  StartPeer();
  const auto commanding = Clock::now();
  Command(4, 1, 1, 1000000);
  const auto first = console_->Receive(2s);
  ASSERT_TRUE(first);
  EXPECT_GE(Clock::now() - commanding, 200ms);
  std::vector<can::CanFrame> frames{*first};
  for (const can::CanFrame& frame : console_->ReceiveUntilSilent(500ms)) frames.push_back(frame);
  ASSERT_GT(frames.size(), 0x800u);
  for (std::size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n], RemoteFrame(n & 0x7FF, false, n % 8)) << n;
  EXPECT_EQ(log_.WaitFor("test 4 verdict"),
            "test 4 verdict: " + std::to_string(frames.size()) + " remote frames sent, PASS");
}

TEST_F(Peer, SendsEverySizeTwiceAfterAPause) {
  StartPeer();
  const auto commanding = Clock::now();
  Command(13, 1, 1, 1000000);
  const auto first = console_->Receive(2s);
  ASSERT_TRUE(first);
  EXPECT_GE(Clock::now() - commanding, 200ms);
  std::vector<can::CanFrame> frames{*first};
  for (const can::CanFrame& frame : console_->ReceiveUntilSilent(500ms)) frames.push_back(frame);
  std::vector<can::CanFrame> expected = SizeSeries();
  expected.insert(expected.end(), expected.begin(), expected.end());
  EXPECT_THAT(frames, ElementsAreArray(expected));
  EXPECT_EQ(log_.WaitFor("test 13 verdict"), "test 13 verdict: 18 frames sent, PASS");
}

// Every cycle holds frames that each of the console's passes admits and frames none does.
TEST_F(Peer, SendsTheFilterCyclesForTheDuration) {
  StartPeer();
  Command(11, 1, 1, 1000000);
  const std::vector<can::CanFrame> cycle = {Data(0x33, false, 1),      Data(0x33, true, 1),  RemoteFrame(0x33, false),
                                            RemoteFrame(0x100, false), Data(0x100, true, 1), Data(0x34, false, 1),
                                            Data(0x100, false, 1)};
  const std::vector<can::CanFrame> frames = console_->ReceiveUntilSilent(500ms);
  ASSERT_EQ(frames.size() % cycle.size(), 0u);
  const std::size_t cycles = frames.size() / cycle.size();
  EXPECT_GT(cycles, 10u);  // one every 20 ms for a second
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], cycle[i % cycle.size()]) << i;
  EXPECT_EQ(log_.WaitFor("test 11 verdict"),
            "test 11 verdict: " + std::to_string(cycles) + " cycles of 7 frames sent, PASS");
}

// The console's passes end a second before the duration, and its next run switches to the command bit
// rate: the peer stops sending when its frames are no longer acknowledged, and takes the next command.
TEST_F(Peer, StopsTheFilterCyclesWhenTheConsoleMovesOn) {
  StartPeer();
  Command(11, 1, 5, 1000000);
  ASSERT_TRUE(console_->Receive(1s));
  Command(10, 2, 1, 500000);
  EXPECT_THAT(log_.WaitFor("test 11 verdict"),
              EndsWith(" cycles of 7 frames sent, until the console's next run, PASS"));
  EXPECT_NE(log_.WaitFor("test 10 \"RX Abort\" at 500000 bit/s for 1 s"), "");
}

// A script that does not wait for the peer starts the console's next run whenever the host gets to it:
// here as the last cycle goes out, which the console then no longer acknowledges.
TEST_F(Peer, StopsTheFilterCyclesWhenTheConsoleMovesOnDuringTheLastOne) {
  StartPeer();
  Command(11, 1, 1, 1000000);
  ASSERT_TRUE(console_->Receive(1s));
  // The cycles go out every 20 ms for the duration, the last 980 ms after the first.
  const auto leave = Clock::now() + 970ms;
  while (Clock::now() < leave) console_->Receive(std::chrono::ceil<std::chrono::milliseconds>(leave - Clock::now()));
  console_->SetBitrate(500000);
  EXPECT_THAT(log_.WaitFor("test 11 verdict"),
              EndsWith(" cycles of 7 frames sent, until the console's next run, PASS"));
}

}  // namespace
}  // namespace runner_test
