// Errors on the wire, on the virtual clock so that every count and time is exact: what a station's
// counters and the bus's error frames are after each scenario.
#include <gtest/gtest.h>

#include <thread>

#include "can_bus.h"
#include "fifo_station.h"
#include "heard_frames.h"
#include "use_virtual_clock.h"

namespace can {
namespace {

using namespace std::chrono_literals;
using testing::dataFrame;
using testing::HeardFrames;
using testsupport::UseVirtualClock;

constexpr auto kBusStart = std::chrono::seconds(3);
constexpr std::uint32_t kBusBitrate = 500000;
const CanFrame kFrame = dataFrame(0x5B7, {1, 2, 3, 4, 5, 6, 7, 8});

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
  return start + bitsTime(bits + frameBits(frame) - kIntermissionBits - kAckDelimiterAndEofBits, kBusBitrate);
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

  ce::clock::VirtualClock clock_{kBusStart};
  UseVirtualClock using_{clock_};
  ce::clock::Participant test_;
  CanBus bus_;
};

// A station alone: each attempt ends in an ACK error; TEC climbs by 8 per attempt to 128 and stays there
// (an error-passive transmitter's ACK error with no dominant bit in its passive flag counts nothing).
TEST_F(CanErrorsTest, AStationAloneClimbsToErrorPassiveAndStays) {
  FifoStation lonely(bus_, kBusBitrate, Listening::on, 4, nullptr);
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
  FifoStation lonely(bus_, kBusBitrate, Listening::on, 8, nullptr);
  const TimePoint start = Clock::now();
  lonely.send(kFrame);
  const TimePoint twentieth = nthAckError(kFrame, start, 20);
  ce::clock::sleepUntil(twentieth + bitsTime(1, kBusBitrate));
  HeardFrames heard;
  FifoStation peer(bus_, kBusBitrate, Listening::on, 0, heard.receiver());
  // The 20th attempt ends with its intermission, then 8 bits of suspension.
  const TimePoint retry =
      twentieth + bitsTime(kErrorFlagBits + kErrorDelimiterBits + kIntermissionBits + 8, kBusBitrate);
  const TimePoint end = retry + bitsTime(frameBits(kFrame) - kIntermissionBits, kBusBitrate);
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

// A named station and a receiver that hears it.
struct TwoStations {
  TwoStations(CanBus& bus)
      : sender(bus, kBusBitrate, Listening::on, 8, nullptr),
        receiver(bus, kBusBitrate, Listening::on, 0, heard.receiver()) {
    sender.setName("sender", {"a"});
  }
  HeardFrames heard;
  FifoStation sender;
  FifoStation receiver;
};

std::uint64_t bitErrorFrames(const BusReport& report) {
  return report.errorFrames[static_cast<std::size_t>(ProtocolError::bit)];
}

// Bit 19 of kFrame, its first data bit, is dominant after a run of three; flipped, it ends that run, and
// the receivers meet a stuff error only at the sixth bit of the transmitter's active flag (bit 25): 26
// bits, their own 6-bit flag, the delimiter and the intermission make 43. From an error-passive
// transmitter the flag is recessive like the flipped bit, so the six equal bits end at 24: 42, and the
// suspension follows. So 16 attempts of 43 bits (the last one followed by the suspension, error passive at
// TEC 128), 15 of 42 + 8, the 32nd of 42 takes TEC to 256: bus-off at 1488 bits. 128 x 11 recessive bits
// later it is error active with both counters at 0, and the frame goes.
TEST_F(CanErrorsTest, CorruptedFramesDriveTheTransmitterBusOffAndItRecovers) {
  TwoStations bus(bus_);
  ASSERT_TRUE(bus_.corrupt({"a", false, 32, std::nullopt}, bus_.lock()));
  const TimePoint start = Clock::now();
  bus.sender.send(kFrame);
  const auto at = [&](std::uint64_t bits) { return start + bitsTime(bits, kBusBitrate); };
  struct Check {
    std::uint64_t bits;
    std::uint64_t errorFrames;
    std::uint32_t tec, rec;  // the sender's TEC, the receiver's REC
    ErrorState state;
  };
  const Check checks[] = {
      {43, 1, 8, 1, ErrorState::active},
      {15 * 43, 15, 120, 15, ErrorState::active},
      {16 * 43, 16, 128, 16, ErrorState::passive},
      {16 * 43 + 8 + 42, 17, 136, 17, ErrorState::passive},
      {1488 - 1, 31, 248, 31, ErrorState::passive},
      {1488, 32, 256, 32, ErrorState::busOff},
      {1488 + 1408 - 1, 32, 256, 32, ErrorState::busOff},
      {1488 + 1408, 32, 0, 32, ErrorState::active},
  };
  // Counters change as each error frame ends; each check comes just after the instant it names.
  for (const auto& c : checks) {
    ce::clock::sleepUntil(at(c.bits) + 1ns);
    const BusReport report = bus_.report(bus_.lock());
    EXPECT_EQ(bitErrorFrames(report), c.errorFrames) << c.bits;
    EXPECT_EQ(report.stations[0].counters.tec(), c.tec) << c.bits;
    EXPECT_EQ(report.stations[0].counters.state(), c.state) << c.bits;
    EXPECT_EQ(report.stations[1].counters.rec(), c.rec) << c.bits;
  }
  ce::clock::sleepUntil(at(1488 + 1408 + frameBits(kFrame)));
  const auto heard = bus.heard.frames();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].end, at(1488 + 1408 + frameBits(kFrame) - kIntermissionBits));
  const BusReport report = bus_.report(bus_.lock());
  EXPECT_EQ(report.stations[0].counters.tec(), 0u);
  EXPECT_EQ(report.stations[1].counters.rec(), 31u) << "one success takes one off";
  EXPECT_TRUE(report.faults.empty()) << "the 32 corruptions are used up";
}

// Every second frame on the wire corrupted: each frame that is hit goes at its next attempt. TEC goes +8,
// -1, +8, -1; the receiver's REC +1, -1 each time.
TEST_F(CanErrorsTest, EveryNthFrameCorruptedCostsARetransmissionEach) {
  TwoStations bus(bus_);
  ASSERT_TRUE(bus_.corrupt({"", true, 2, std::nullopt}, bus_.lock()));
  for (std::uint8_t i = 0; i < 3; ++i) bus.sender.send(dataFrame(0x100, {i, 0, 0, 0}));
  ce::clock::sleepFor(10ms);
  const BusReport report = bus_.report(bus_.lock());
  EXPECT_EQ(
      testing::framesOf(bus.heard.frames()),
      (std::vector{dataFrame(0x100, {0, 0, 0, 0}), dataFrame(0x100, {1, 0, 0, 0}), dataFrame(0x100, {2, 0, 0, 0})}));
  EXPECT_EQ(bitErrorFrames(report), 2u);
  EXPECT_EQ(report.stations[0].counters.tec(), 14u);
  EXPECT_EQ(report.stations[1].counters.rec(), 0u);
  ASSERT_EQ(report.faults.size(), 1u);
  EXPECT_EQ(report.faults[0], "corrupt --every 2: 5 frames seen");
}

// Unplugged 30 bits into its frame, the transmitter's bits stop: the receiver sees recessive bits from
// bit 30 on; with bits 27 and 28 recessive (a stuff bit and a data bit) and 29 dominant, the sixth equal
// bit is 35, and the error frame ends at 53. The transmitter counts nothing, off the wire; plugged again,
// its frame goes once.
TEST_F(CanErrorsTest, AStationUnpluggedMidFrameLeavesAStuffErrorAndSendsItsFrameLater) {
  TwoStations bus(bus_);
  const TimePoint start = Clock::now();
  bus.sender.send(kFrame);
  const auto at = [&](std::uint64_t bits) { return start + bitsTime(bits, kBusBitrate); };
  ce::clock::sleepUntil(at(30));
  ASSERT_TRUE(bus_.unplug("a", true, bus_.lock()));
  ce::clock::sleepUntil(at(53) - 1ns);
  EXPECT_EQ(bus_.report(bus_.lock()).errorFrames[static_cast<std::size_t>(ProtocolError::stuff)], 0u);
  ce::clock::sleepUntil(at(53) + 1ns);
  BusReport report = bus_.report(bus_.lock());
  EXPECT_EQ(report.errorFrames[static_cast<std::size_t>(ProtocolError::stuff)], 1u);
  EXPECT_EQ(report.stations[0].counters.tec(), 0u);
  EXPECT_EQ(report.stations[1].counters.rec(), 1u);
  EXPECT_EQ(report.faults, std::vector<std::string>{"unplugged: sender"});
  ce::clock::sleepUntil(at(100));
  EXPECT_TRUE(bus.heard.frames().empty()) << "an unplugged station sends nothing";
  ASSERT_TRUE(bus_.unplug("a", false, bus_.lock()));
  ce::clock::sleepUntil(at(100 + frameBits(kFrame)));
  const auto heard = bus.heard.frames();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].end, at(100 + frameBits(kFrame) - kIntermissionBits));
  report = bus_.report(bus_.lock());
  EXPECT_EQ(report.stations[1].counters.rec(), 0u);
  EXPECT_TRUE(report.faults.empty());
  EXPECT_FALSE(bus_.unplug("nobody", true, bus_.lock()));
}

// A shorted bus, 1 ms (500 bits) from bit 10 of a frame: the transmitter meets a bit error (+8), then
// after its flag and 14 tolerated bits counts 8 for every 8 dominant bits: bus-off (TEC 256) long before
// the end. The receiver meets a stuff error (+1), and after its own flag the same: its REC stops at 255,
// error passive. Once the bus is recessive again the transmitter recovers in 128 x 11 bits and its frame
// goes; the receiver's success brings its REC down to 119.
TEST_F(CanErrorsTest, AShortedBusTakesTheTransmitterBusOffAndTheReceiverErrorPassive) {
  TwoStations bus(bus_);
  const TimePoint start = Clock::now();
  bus.sender.send(kFrame);
  const auto at = [&](std::uint64_t bits) { return start + bitsTime(bits, kBusBitrate); };
  ce::clock::sleepUntil(at(10));
  bus_.holdDominant(1ms, bus_.lock());
  EXPECT_EQ(bus_.report(bus_.lock()).faults, std::vector<std::string>{"dominant --for 1"});
  ce::clock::sleepUntil(at(510) + 1ns);
  BusReport report = bus_.report(bus_.lock());
  EXPECT_EQ(bitErrorFrames(report), 1u);
  EXPECT_EQ(report.stations[0].counters.tec(), 256u);
  EXPECT_EQ(report.stations[0].counters.state(), ErrorState::busOff);
  EXPECT_EQ(report.stations[1].counters.rec(), 255u);
  EXPECT_EQ(report.stations[1].counters.state(), ErrorState::passive);
  EXPECT_TRUE(report.faults.empty());
  ce::clock::sleepUntil(at(510 + 1408 + frameBits(kFrame)));
  const auto heard = bus.heard.frames();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].end, at(510 + 1408 + frameBits(kFrame) - kIntermissionBits));
  report = bus_.report(bus_.lock());
  EXPECT_EQ(report.stations[0].counters.tec(), 0u);
  EXPECT_EQ(report.stations[1].counters.rec(), ErrorCounters::kReceivedPassive);
  EXPECT_EQ(report.stations[1].counters.state(), ErrorState::active);
}

}  // namespace
}  // namespace can
