#include "can_bus.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "fifo_station.h"
#include "heard_frames.h"

namespace can {
namespace {

using namespace std::chrono_literals;
using testing::dataFrame;
using testing::framesOf;
using testing::HeardFrames;
using testing::remoteFrame;

constexpr std::uint32_t k500k = 500000;

// Frames that wait at once leave in arbitration order: they are queued while a long frame is on the wire.
TEST(CanBus, PendingFramesLeaveInArbitrationOrder) {
  struct Case {
    const char* what;
    std::vector<CanFrame> queued;  // one per station
    std::vector<CanFrame> order;
  };
  const auto std123 = dataFrame(0x123, {1}), ext123 = dataFrame(0x123u << 18 | 7, {2}, true),
             std124 = dataFrame(0x124, {3});
  const Case cases[] = {
      {"lowest identifier first",
       {dataFrame(0x300, {}), dataFrame(0x100, {}), dataFrame(0x200, {})},
       {dataFrame(0x100, {}), dataFrame(0x200, {}), dataFrame(0x300, {})}},
      {"standard beats extended of the same base", {ext123, std124, std123}, {std123, ext123, std124}},
      {"data beats remote of the same identifier",
       {remoteFrame(0x55, 2), dataFrame(0x56, {}), dataFrame(0x55, {9})},
       {dataFrame(0x55, {9}), remoteFrame(0x55, 2), dataFrame(0x56, {})}},
      {"extended identifiers by their extension",
       {dataFrame(0x1000002, {}, true), dataFrame(0x1000001, {}, true), remoteFrame(0x1000001, 1, true)},
       {dataFrame(0x1000001, {}, true), remoteFrame(0x1000001, 1, true), dataFrame(0x1000002, {}, true)}},
  };
  // At 2 kbit/s the blocking frame lasts 62 ms, ample time to queue the others behind it.
  constexpr std::uint32_t slow = 2000;
  const CanFrame blocking = dataFrame(0x7FF, {0, 0, 0, 0, 0, 0, 0, 0});
  for (const auto& c : cases) {
    CanBus bus;
    HeardFrames heard;
    FifoStation listener(bus, slow, Listening::on, 0, heard.receiver());
    FifoStation blocker(bus, slow, Listening::on, 1, nullptr);
    blocker.send(blocking);
    std::vector<std::unique_ptr<FifoStation>> senders;
    for (const auto& frame : c.queued) {
      senders.push_back(std::make_unique<FifoStation>(bus, slow, Listening::on, 1, nullptr));
      senders.back()->send(frame);
    }
    const TimePoint queued = Clock::now();
    auto expected = c.order;
    expected.insert(expected.begin(), blocking);
    const auto got = heard.waitFor(expected.size());
    ASSERT_FALSE(got.empty());
    ASSERT_LT(queued, got[0].end) << "the test could not queue in time";
    EXPECT_EQ(framesOf(got), expected) << c.what;
  }
}

// Stations whose bit rates differ by less than their timings correct (0.625 % with the default timing's
// SJW) hear each other; a frame reaches all that hear it at one instant, so once the reference station has
// it, every other has it too. (Past that, bit_timing_test.cpp: the receiver flags the frame.)
TEST(CanBus, StationsInStepHearEachOther) {
  for (const std::uint32_t bitrate : {500000u, 502000u, 498000u}) {
    CanBus bus;
    HeardFrames reference, other;
    FifoStation sender(bus, k500k, Listening::on, 4, nullptr);
    FifoStation station(bus, bitrate, Listening::on, 0, other.receiver());
    FifoStation sameRate(bus, k500k, Listening::on, 0, reference.receiver());
    sender.send(dataFrame(0x10, {1, 2}));
    ASSERT_EQ(reference.waitFor(1).size(), 1u);
    EXPECT_EQ(other.frames().size(), 1u) << bitrate;
  }
}

// Nobody on the wire to acknowledge: the frame is retried, not lost, and goes out once a station that hears
// it is there; it is received once. Meanwhile the retries cost no CPU.
TEST(CanBus, UnacknowledgedFrameIsRetriedUntilAStationHearsIt) {
  CanBus bus;
  std::mutex mutex;
  std::condition_variable sentSignal;
  std::optional<TimePoint> sentAt;
  FifoStation sender(bus, k500k, Listening::on, 4, nullptr, [&](const CanFrame&, TimePoint end) {
    std::lock_guard held(mutex);
    sentAt = end;
    sentSignal.notify_all();
  });
  HeardFrames heard;
  FifoStation slow(bus, k500k, Listening::off, 0, heard.receiver());
  HeardFrames tapped;
  FifoStation monitor(bus, 125000, Listening::monitor, 0, tapped.receiver());

  timespec cpuBefore, cpuAfter;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
  sender.send(dataFrame(0x42, {7}));
  {
    std::unique_lock held(mutex);
    // Hundreds of frame times: an acknowledged frame would long be sent.
    EXPECT_FALSE(sentSignal.wait_for(held, 100ms, [&] { return sentAt.has_value(); }));
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
  const auto cpu = std::chrono::seconds(cpuAfter.tv_sec - cpuBefore.tv_sec) +
                   std::chrono::nanoseconds(cpuAfter.tv_nsec - cpuBefore.tv_nsec);
  EXPECT_LT(cpu, 30ms) << "retrying must not spin";

  const TimePoint joined = Clock::now();
  slow.setListening(Listening::on);
  const auto frames = heard.waitFor(1);
  ASSERT_EQ(framesOf(frames), std::vector{dataFrame(0x42, {7})});
  EXPECT_GE(frames[0].end, joined);
  EXPECT_EQ(framesOf(tapped.waitFor(1)), std::vector{dataFrame(0x42, {7})});
  sender.send(dataFrame(0x43, {}));
  EXPECT_EQ(framesOf(heard.waitFor(2)), (std::vector{dataFrame(0x42, {7}), dataFrame(0x43, {})})) << "sent once";
}

// A station with one frame, queued as it joins (one change on the bus), which it offers at every
// arbitration it takes part in, noting when.
class OneFrameStation final : private Station {
 public:
  OneFrameStation(CanBus& bus, std::uint32_t bitrate, const CanFrame& frame)
      : frame_(frame),
        queued_(Clock::now()),
        port_(bus, *this, defaultTiming(bitrate, kDefaultSamplePointPermille).value(), Listening::on) {}
  // Under the bus lock.
  const std::vector<TimePoint>& arbitrations() const { return arbitrations_; }
  void awaitArbitrations(CanBus::Lock& held, std::size_t count) {
    arbitrated_.wait(held, [&] { return arbitrations_.size() >= count; });
  }

 private:
  std::optional<Offer> offer(TimePoint at) override {
    arbitrations_.push_back(at);
    arbitrated_.notify_all();
    return Offer{frame_, 0};
  }
  std::optional<TimePoint> firstQueued() override { return queued_; }
  bool sending(std::uint64_t, TimePoint) override { return false; }
  void sent(std::uint64_t, TimePoint) override { ADD_FAILURE() << "sent, though nobody acknowledges it"; }
  void receive(const CanFrame&, TimePoint) override {}
  std::string describe() const override { return "one frame"; }
  bool answersTo(std::string_view) const override { return false; }

  const CanFrame frame_;
  const TimePoint queued_;
  std::vector<TimePoint> arbitrations_;
  std::condition_variable arbitrated_;
  CanBus::Port port_;
};

// Two transmitters at different bit rates destroy each other's frames: each attempt ends in an error
// frame that takes its bits, so the bus moves on to the next arbitration (it never loops at one instant
// with its lock held), the receiver's errors are counted, and nothing is sent (while one is bus-off the
// other's attempts end in ACK errors).
TEST(CanBus, TransmittersAtDifferentBitRatesDestroyEachOthersFrames) {
  const CanFrame slowFrame = dataFrame(0x42, {7}), fastFrame = dataFrame(0x43, {8});
  CanBus bus;
  OneFrameStation slow(bus, k500k, slowFrame);
  OneFrameStation fast(bus, 1000000, fastFrame);
  constexpr std::size_t kTurns = 40;
  auto held = bus.lock();
  fast.awaitArbitrations(held, kTurns);
  const BusReport report = bus.report(held);
  EXPECT_EQ(report.sent, 0u);
  EXPECT_GT(report.errorFrames[static_cast<std::size_t>(ProtocolError::stuff)] +
                report.errorFrames[static_cast<std::size_t>(ProtocolError::form)] +
                report.errorFrames[static_cast<std::size_t>(ProtocolError::crc)],
            0u);
  const auto& times = fast.arbitrations();
  EXPECT_EQ(std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()), times.end())
      << "two arbitrations at one instant: the bus looped";
}

// attempts. They hear every sent frame, whatever its bit rate.
TEST(CanBus, MonitorHearsSentFramesAtAnyBitrateAndAcknowledgesNone) {
  CanBus bus;
  HeardFrames tapped, fastHeard;
  FifoStation monitor(bus, k500k, Listening::monitor, 0, tapped.receiver());
  FifoStation lonely(bus, k500k, Listening::off, 4, nullptr);
  FifoStation fast(bus, 1000000, Listening::on, 4, fastHeard.receiver());
  FifoStation fastPeer(bus, 1000000, Listening::on, 4, nullptr);
  lonely.send(dataFrame(0x1, {}));
  fastPeer.send(dataFrame(0x2, {}));
  ASSERT_EQ(fastHeard.waitFor(1).size(), 1u);
  EXPECT_EQ(framesOf(tapped.waitFor(1)), std::vector{dataFrame(0x2, {})});
  // Alone on the wire, the lonely one's attempts fail until the fast one joins it at its bit rate.
  fast.setListening(Listening::off);
  fastPeer.setListening(Listening::off);
  lonely.setListening(Listening::on);
  fast.setBitrate(k500k);
  fast.setListening(Listening::on);
  EXPECT_EQ(framesOf(tapped.waitFor(2)), (std::vector{dataFrame(0x2, {}), dataFrame(0x1, {})}));
}

// Off the bus a station is unplugged: its frames wait, even though they would win arbitration.
TEST(CanBus, UnpluggedStationSendsNothingUntilItIsBack) {
  CanBus bus;
  HeardFrames heard;
  FifoStation receiver(bus, k500k, Listening::on, 0, heard.receiver());
  FifoStation unplugged(bus, k500k, Listening::off, 4, nullptr);
  FifoStation other(bus, k500k, Listening::on, 4, nullptr);
  unplugged.send(dataFrame(0x001, {}));
  other.send(dataFrame(0x700, {}));
  EXPECT_EQ(framesOf(heard.waitFor(1)), std::vector{dataFrame(0x700, {})});
  unplugged.setListening(Listening::on);
  EXPECT_EQ(framesOf(heard.waitFor(2)), (std::vector{dataFrame(0x700, {}), dataFrame(0x001, {})}));
}

// Back to back, frames follow each other by exactly their bit time, however late any thread wakes:
// here the test holds the bus lock for a while, as a late bus thread would.
TEST(CanBus, BackToBackFramesKeepTheScheduleAgainstLateWakeUps) {
  constexpr std::uint32_t bitrate = 1000000;
  CanBus bus;
  FifoStation sender(bus, bitrate, Listening::on, 64, nullptr);
  HeardFrames heard;
  FifoStation receiver(bus, bitrate, Listening::off, 0, heard.receiver());
  std::vector<CanFrame> frames;
  for (std::uint8_t sequence = 0; sequence < 40; ++sequence) {
    frames.push_back(dataFrame(0x5B7, {sequence, 0, 0, 0, 0, 0, 0, 0}));
    sender.send(frames.back());
  }
  receiver.setListening(Listening::on);
  heard.waitFor(5);
  {
    const auto held = bus.lock();
    std::this_thread::sleep_for(3ms);  // some 25 frame times
  }
  const auto got = heard.waitFor(frames.size());
  ASSERT_EQ(framesOf(got), frames);
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].end - got[i - 1].end, wireTime(frames[i], bitrate)) << i;
  }
  for (const auto& h : got) EXPECT_GE(h.delivered, h.end) << "delivered before its end";
}

TEST(CanBus, UnpacedFramesTakeNoBusTime) {
  CanBus bus;
  bus.setPaced(false, bus.lock());
  FifoStation sender(bus, 10000, Listening::on, 8, nullptr);
  HeardFrames heard;
  FifoStation receiver(bus, 10000, Listening::off, 0, heard.receiver());
  for (std::uint8_t i = 0; i < 5; ++i) sender.send(dataFrame(0x100 + i, {i, i, i, i, i, i, i, i}));
  receiver.setListening(Listening::on);
  const auto got = heard.waitFor(5);
  ASSERT_EQ(got.size(), 5u);
  // At 10 kbit/s these five would take some 60 ms.
  for (const auto& h : got) EXPECT_EQ(h.end, got[0].end);
}

}  // namespace
}  // namespace can
