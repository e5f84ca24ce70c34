// The PC peer's halves, against a station on the bus that plays the console: it sends the command frame
// at 500000 bit/s, switches as the console does and sends or checks the test's frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peer_fixture.h"
#include "then.h"

namespace runner_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct SendCase {
  int testId;
  std::uint32_t id;
  bool extended;
  std::string limit;  // of the stream at 1000000 bit/s
};

class PeerSends : public Peer, public ::testing::WithParamInterface<SendCase> {};

TEST_P(PeerSends, TheNumberedStreamForTheDurationAfterAPause) {
  const SendCase& c = GetParam();
  StartPeer();
  const auto commanding = Clock::now();
  Command(c.testId, 1, 1, 1000000);
  const auto first = console_->Receive(2s);
  ASSERT_TRUE(first);
  EXPECT_GE(Clock::now() - commanding, 200ms);
  std::vector<can::CanFrame> frames{*first};
  for (const can::CanFrame& frame : console_->ReceiveUntilSilent(500ms)) frames.push_back(frame);

  ASSERT_GT(frames.size(), 256u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i], StreamFrame(c.id, c.extended, static_cast<std::uint8_t>(i)));
  }
  EXPECT_EQ(log_.WaitFor("test " + std::to_string(c.testId) + " verdict"),
            "test " + std::to_string(c.testId) + " verdict: " + std::to_string(frames.size()) +
                " frames sent, bus limit " + c.limit + " bytes/s, PASS");

  // Back at the command bit rate, where it acknowledges the next command.
  Command(10, 2, 1, 500000);
  EXPECT_NE(log_.WaitFor("test 10 \"RX Abort\" at 500000 bit/s for 1 s"), "");
}

void PrintTo(const SendCase& c, std::ostream* out) {
  *out << "test " << c.testId;
}

INSTANTIATE_TEST_SUITE_P(Streams, PeerSends,
                         ::testing::Values(SendCase{0, kStandardStream, false, "65080"},
                                           SendCase{2, kExtendedStream, true, "55967"}),
                         [](const auto& info) { return info.param.extended ? "extended" : "standard"; });

TEST_F(Peer, SendsNothingMoreWhenNoStationAcknowledges) {
  StartPeer();
  Command(0, 1, 1, 500000);  // the console stays at the command bit rate
  EXPECT_EQ(log_.WaitFor("test 0 verdict"),
            "test 0 verdict: no station acknowledged the first frame, bus limit 65080 bytes/s, FAIL");
  // Nothing left over to be sent at the command bit rate.
  EXPECT_EQ(console_->Receive(300ms), std::nullopt);
}

struct PeerReceiveCase {
  const char* what;
  std::vector<can::CanFrame> frames;
  std::vector<std::string> events;  // between the test's line and its verdict
  std::string verdict;              // up to the bus limit
  bool passed;
};

void PrintTo(const PeerReceiveCase& c, std::ostream* out) {
  *out << c.what;
}

class PeerReceives : public Peer, public ::testing::WithParamInterface<PeerReceiveCase> {};

// Played with --once: the verdict becomes the exit status. Under a second of duration no stream is cut
// short.
TEST_P(PeerReceives, ChecksTheStreamUntilItFallsSilent) {
  const PeerReceiveCase& c = GetParam();
  StartPeer(true);
  Command(1, 1, 0, 1000000);
  for (const can::CanFrame& frame : c.frames) console_->Queue(frame);
  ASSERT_TRUE(console_->WaitSent(2s));
  const auto sent = Clock::now();
  const std::string verdict = log_.WaitFor("test 1 verdict");
  // Half a second of silence ends it, before the 2 s that it waits for a first frame.
  EXPECT_GE(Clock::now() - sent, 400ms);
  EXPECT_LT(Clock::now() - sent, 2s);
  EXPECT_EQ(Status(), c.passed ? 0 : 1);

  std::vector<std::string> expected{"waiting for a command frame at 500000 bit/s",
                                    "test 1 \"TX Throughput (Standard ID)\" at 1000000 bit/s for 0 s"};
  expected.insert(expected.end(), c.events.begin(), c.events.end());
  std::vector<std::string> lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  lines.pop_back();
  EXPECT_THAT(lines, ElementsAreArray(expected));
  EXPECT_THAT(verdict, ::testing::StartsWith("test 1 verdict: " + c.verdict));
  EXPECT_THAT(verdict, ::testing::EndsWith(std::string("bus limit 65080 bytes/s, ") + (c.passed ? "PASS" : "FAIL")));
}

can::CanFrame Resized(can::CanFrame frame, std::uint8_t length) {
  frame.length = length;
  return frame;
}

INSTANTIATE_TEST_SUITE_P(Streams, PeerReceives,
                         ::testing::Values(PeerReceiveCase{"in_sequence_across_255",
                                                           StreamFrames(kStandardStream, false, Counting(0, 299)),
                                                           {},
                                                           "300 frames received, 0 sequence jumps, ",
                                                           true},
                                           PeerReceiveCase{"a_first_frame_with_5",
                                                           StreamFrames(kStandardStream, false, {5, 6, 7}),
                                                           {"sequence jumped from 255 to 5"},
                                                           "3 frames received, 1 sequence jumps, ",
                                                           false},
                                           PeerReceiveCase{"a_gap",
                                                           StreamFrames(kStandardStream, false, {0, 1, 2, 3, 5, 6}),
                                                           {"sequence jumped from 3 to 5"},
                                                           "6 frames received, 1 sequence jumps, ",
                                                           false},
                                           PeerReceiveCase{"an_extended_frame",
                                                           Then(StreamFrames(kStandardStream, false, {0}),
                                                                StreamFrames(kStandardStream, true, {1})),
                                                           {"unexpected frame: id 0x5B7 extended, 8 bytes"},
                                                           "1 frames received, 0 sequence jumps, 1 unexpected frames, ",
                                                           false},
                                           PeerReceiveCase{"seven_bytes",
                                                           {Resized(StreamFrame(kStandardStream, false, 0), 7)},
                                                           {"unexpected frame: id 0x5B7 standard, 7 bytes"},
                                                           "0 frames received, 0 sequence jumps, 1 unexpected frames, ",
                                                           false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The console sends until its duration has passed from its start: a stream that stops well short of it was
// cut off, whatever it carried.
TEST_F(Peer, AStreamThatEndsBeforeItsDurationFails) {
  struct Case {
    int testId;
    std::chrono::milliseconds sentFor;
    std::string summary;  // a part of it
    bool passed;
  };
  const Case cases[] = {
      {1, 1100ms, "0 sequence jumps, ", true},
      {1, 200ms, "bus limit 65080 bytes/s, stream ended after 0.", false},
      {5, 200ms, " frames/s, stream ended after 0.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.testId);
    stop_ = false;
    StartPeer(true);
    Command(c.testId, 1, 1, 1000000);
    const auto start = Clock::now();
    for (int n = 0; n == 0 || Clock::now() - start < c.sentFor; ++n) {
      console_->Queue(c.testId == 1 ? StreamFrame(kStandardStream, false, std::uint8_t(n)) : [n] {
        can::CanFrame frame;
        frame.id = static_cast<std::uint32_t>(n);
        frame.remote = true;
        frame.length = static_cast<std::uint8_t>(n % 8);
        return frame;
      }());
      ASSERT_TRUE(console_->WaitSent(1s));
      ce::clock::sleepFor(100ms);  // the stream's pace
    }
    const std::string verdict = log_.WaitFor("test " + std::to_string(c.testId) + " verdict");
    EXPECT_THAT(verdict, ::testing::HasSubstr(c.summary));
    EXPECT_EQ(verdict.ends_with(" of 1 s, FAIL"), !c.passed) << verdict;
    EXPECT_EQ(Status(), c.passed ? 0 : 1);
  }
}

TEST_F(Peer, WithoutFramesWaitsTheDurationAndTwoSeconds) {
  StartPeer(true);
  const auto commanding = Clock::now();
  Command(3, 2, 1, 500000);
  EXPECT_EQ(log_.WaitFor("test 3 verdict"),
            "test 3 verdict: 0 frames received, 0 sequence jumps, bus limit 27983 bytes/s, FAIL");
  EXPECT_GE(Clock::now() - commanding, 3s);
  EXPECT_EQ(Status(), 1);
}

// The console's next run does not wait for the peer's silence: its command frame ends the running half.
TEST_F(Peer, ACommandFrameEndsTheRunningHalfAndStartsTheNextTest) {
  StartPeer();
  Command(1, 2, 10, 500000);
  for (const can::CanFrame& frame : StreamFrames(kStandardStream, false, Counting(0, 99))) console_->Queue(frame);
  Command(10, 2, 1, 500000);
  ASSERT_NE(log_.WaitFor("test 10 verdict: silent for 1 s"), "");
  const std::vector<std::string> lines = log_.Lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "test 1 \"TX Throughput (Standard ID)\" at 500000 bit/s for 10 s");
  EXPECT_THAT(lines[2], ::testing::StartsWith("test 1 verdict: 100 frames received, 0 sequence jumps, "));
  // The console moved on long before the stream's 10 s were over.
  EXPECT_THAT(lines[2], ::testing::HasSubstr(", stream ended after 0."));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" s of 10 s, FAIL"));
  EXPECT_EQ(lines[3], "waiting for a command frame at 500000 bit/s");
  EXPECT_EQ(lines[4], "test 10 \"RX Abort\" at 500000 bit/s for 1 s");
}

TEST_F(Peer, IgnoresCommandsItCannotPlayAndKeepsWaiting) {
  StartPeer();
  Command(1, 0, 5, 500000);
  Command(20, 2, 5, 500000);
  Command(10, 4, 1, 250000);
  ASSERT_NE(log_.WaitFor("test 10 \"RX Abort\" at 250000 bit/s"), "");
  // On the bus at the test's bit rate for its duration, acknowledging the console's frames.
  console_->Queue(StreamFrame(0x33, false, 0));
  EXPECT_TRUE(console_->WaitSent(500ms));
  ASSERT_NE(log_.WaitFor("waiting for a command frame", 3s), "");
  EXPECT_THAT(log_.Lines(), ElementsAreArray({
                                "waiting for a command frame at 500000 bit/s",
                                "command for test 1 with bit time 0 (a bit rate above 1000000 bit/s): ignored",
                                "command for test 20: there is no such test, ignored",
                                "test 10 \"RX Abort\" at 250000 bit/s for 1 s",
                                "test 10 verdict: silent for 1 s",
                                "waiting for a command frame at 500000 bit/s",
                            }));
}

}  // namespace
}  // namespace runner_test
