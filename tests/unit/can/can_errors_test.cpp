// Errors on the wire, on the virtual clock so that every count and time is exact: what a station's
// counters and the bus's error frames are after each scenario.
#include <gtest/gtest.h>

#include <thread>

#include "can_bus.h"
#include "fifo_station.h"
#include "heard_frames.h"

namespace can {
namespace {

using namespace std::chrono_literals;
using testing::dataFrame;
using testing::HeardFrames;

constexpr auto kStart = std::chrono::seconds(3);
constexpr std::uint32_t kBitrate = 500000;
const CanFrame kFrame = dataFrame(0x5B7, {1, 2, 3, 4, 5, 6, 7, 8});

struct UseVirtualClock {
  explicit UseVirtualClock(ce::clock::VirtualClock& clock) { ce::clock::useVirtualClock(&clock); }
  ~UseVirtualClock() { ce::clock::useVirtualClock(nullptr); }
};

// Bits of one unacknowledged attempt: the frame up to its ACK slot, the error flag after it, the error
// delimiter and the intermission.
std::uint32_t attemptBits(const CanFrame& frame) {
  return frameBits(frame) - kIntermissionBits - kAckDelimiterAndEofBits + kErrorFlagBits + kErrorDelimiterBits +
         kIntermissionBits;
}

// When the n-th (from 1) ACK error of a lone station, error active from TEC 0, is detected: the first 16
// attempts carry an active flag, and from the 16th on an error-passive station waits 8 bits after each.
TimePoint nthAckError(const CanFrame& frame, TimePoint start, std::uint64_t n) {
  const std::uint64_t attempt = attemptBits(frame), unsuspended = 15;
  const std::uint64_t before = n - 1;
  const std::uint64_t bits =
      before <= unsuspended ? before * attempt : unsuspended * attempt + (before - unsuspended) * (attempt + 8);
  return start + bitsTime(bits + frameBits(frame) - kIntermissionBits - kAckDelimiterAndEofBits, kBitrate);
}

class CanErrorsTest : public ::testing::Test {
 protected:
  // The bus thread takes part once it waits: until then the clock must not move without it.
  void SetUp() override {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (clock_.report().parked != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the bus thread does not wait";
      std::this_thread::sleep_for(1ms);
    }
  }
  BusReport::Attached station(std::size_t index) { return bus_.report(bus_.lock()).stations.at(index); }
  std::uint64_t ackErrorFrames() {
    return bus_.report(bus_.lock()).errorFrames[static_cast<std::size_t>(ProtocolError::ack)];
  }

  ce::clock::VirtualClock clock_{kStart};
  UseVirtualClock using_{clock_};
  ce::clock::Participant test_;
  CanBus bus_;
};

// A station alone: each attempt ends in an ACK error; TEC climbs by 8 per attempt to 128 and stays there
// (an error-passive transmitter's ACK error with no dominant bit in its passive flag counts nothing).
TEST_F(CanErrorsTest, AStationAloneClimbsToErrorPassiveAndStays) {
  FifoStation lonely(bus_, kBitrate, Listening::on, 4, nullptr);
  const TimePoint start = Clock::now();
  lonely.send(kFrame);
  struct Case {
    std::uint64_t errors;
    std::uint32_t tec;
    ErrorState state;
  };
  const Case cases[] = {{1, 8, ErrorState::active},     {2, 16, ErrorState::active},
                        {15, 120, ErrorState::active},  {16, 128, ErrorState::passive},
                        {17, 128, ErrorState::passive}, {1000, 128, ErrorState::passive}};
  for (const auto& c : cases) {
    ce::clock::sleepUntil(nthAckError(kFrame, start, c.errors) - 1ns);
    EXPECT_EQ(ackErrorFrames(), c.errors - 1) << c.errors;
    ce::clock::sleepUntil(nthAckError(kFrame, start, c.errors));
    EXPECT_EQ(ackErrorFrames(), c.errors) << c.errors;
    const auto counters = station(0).counters;
    EXPECT_EQ(counters.tec(), c.tec) << c.errors;
    EXPECT_EQ(counters.rec(), 0u) << c.errors;
    EXPECT_EQ(counters.state(), c.state) << c.errors;
  }
}

// A peer joins during the 20th error frame: the frame goes once the suspension after that attempt is
// over, and TEC drops to 127 (error active again), then by one per frame sent; the peer's REC stays 0.
TEST_F(CanErrorsTest, APeerJoinsAndTheCounterComesDownByOnePerFrame) {
  FifoStation lonely(bus_, kBitrate, Listening::on, 8, nullptr);
  const TimePoint start = Clock::now();
  lonely.send(kFrame);
  const TimePoint twentieth = nthAckError(kFrame, start, 20);
  ce::clock::sleepUntil(twentieth + bitsTime(1, kBitrate));
  HeardFrames heard;
  FifoStation peer(bus_, kBitrate, Listening::on, 0, heard.receiver());
  // The 20th attempt ends with its intermission, then 8 bits of suspension.
  const TimePoint retry = twentieth + bitsTime(kErrorFlagBits + kErrorDelimiterBits + kIntermissionBits + 8, kBitrate);
  const TimePoint end = retry + bitsTime(frameBits(kFrame) - kIntermissionBits, kBitrate);
  ce::clock::sleepUntil(end - 1ns);
  EXPECT_TRUE(heard.frames().empty());
  ce::clock::sleepUntil(end + 1ns);
  const auto first = heard.frames();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].end, end);
  EXPECT_EQ(ackErrorFrames(), 20u);
  EXPECT_EQ(station(0).counters.tec(), 127u);
  EXPECT_EQ(station(0).counters.state(), ErrorState::active);
  for (std::uint8_t i = 0; i < 5; ++i) lonely.send(dataFrame(0x100, {i}));
  ce::clock::sleepFor(10ms);
  ASSERT_EQ(heard.frames().size(), 6u);
  EXPECT_EQ(station(0).counters.tec(), 122u);
  EXPECT_EQ(station(1).counters.tec(), 0u);
  EXPECT_EQ(station(1).counters.rec(), 0u);
  EXPECT_EQ(ackErrorFrames(), 20u);
}

}  // namespace
}  // namespace can
