#include "can_bus.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <map>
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

// Stations hear each other when their bit rates differ by at most 1 %; a frame reaches all that hear it
// at one instant, so once the reference station has it, every other has it or never will.
TEST(CanBus, StationsHearOnlyWithinOnePercent) {
  struct Case {
    std::uint32_t bitrate;
    bool hears;
  };
  const Case cases[] = {{500000, true},  {505000, true},  {495000, true},  {505051, false},
                        {494999, false}, {250000, false}, {1000000, false}};
  for (const auto& c : cases) {
    CanBus bus;
    HeardFrames reference, other;
    FifoStation sender(bus, k500k, Listening::on, 4, nullptr);
    FifoStation station(bus, c.bitrate, Listening::on, 0, other.receiver());
    FifoStation sameRate(bus, k500k, Listening::on, 0, reference.receiver());
    sender.send(dataFrame(0x10, {1, 2}));
    ASSERT_EQ(reference.waitFor(1).size(), 1u);
    EXPECT_EQ(other.frames().size(), c.hears ? 1u : 0u) << c.bitrate;
  }
}

// Nobody at the sender's bit rate: the frame is retried, not lost, and goes out once a station that hears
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
  FifoStation slow(bus, 250000, Listening::on, 0, heard.receiver());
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
  slow.setBitrate(k500k);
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
      : frame_(frame), queued_(Clock::now()), port_(bus, *this, bitrate, Listening::on) {}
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

// Two transmitters that nobody acknowledges (neither hears the other's bit rate) share the bus by whole
// attempts: an attempt that the other's waiting frame ends still takes its time (to the ACK slot, the error
// frame and the intermission), so the bus never loops at one instant with its lock held (which hung this
// test). The lower identifier wins each arbitration both take part in; once its station is error passive,
// its suspension after each attempt lets the other's frame in. So from the fast one's first arbitration on,
// each arbitration comes one attempt of the last one's winner later, and both win some.
TEST(CanBus, TwoUnacknowledgedTransmittersTakeTurnsAndLeaveTheBusFree) {
  const CanFrame slowFrame = dataFrame(0x42, {7}), fastFrame = dataFrame(0x43, {8});
  CanBus bus;
  OneFrameStation slow(bus, k500k, slowFrame);
  OneFrameStation fast(bus, 1000000, fastFrame);
  // Past the 16 attempts that take the slow one error passive, on the bus's own schedule.
  constexpr std::size_t kTurns = 40;
  auto held = bus.lock();
  fast.awaitArbitrations(held, kTurns);
  EXPECT_EQ(bus.report(held).sent, 0u);
  const auto attempt = [](const CanFrame& frame, std::uint32_t bitrate) {
    return bitsTime(frameBits(frame) - kIntermissionBits - kAckDelimiterAndEofBits + kErrorFlagBits +
                        kErrorDelimiterBits + kIntermissionBits,
                    bitrate);
  };
  std::map<TimePoint, bool> slowWins;  // at each arbitration from the fast one's first: whether slow won
  for (TimePoint at : fast.arbitrations()) slowWins[at] = false;
  for (TimePoint at : slow.arbitrations()) {
    if (at >= fast.arbitrations().front()) slowWins[at] = true;
  }
  std::size_t fastWins = 0;
  for (auto it = slowWins.begin(); std::next(it) != slowWins.end(); ++it) {
    const auto next = std::next(it);
    EXPECT_EQ(next->first - it->first, it->second ? attempt(slowFrame, k500k) : attempt(fastFrame, 1000000));
    if (!it->second) ++fastWins;
  }
  EXPECT_GT(fastWins, 0u);
  EXPECT_LT(fastWins, slowWins.size() - 1);
}

// A frame that nobody acknowledges never reaches a monitor: monitors neither acknowledge nor see failed
// attempts. They hear every sent frame, whatever its bit rate.
TEST(CanBus, MonitorHearsSentFramesAtAnyBitrateAndAcknowledgesNone) {
  CanBus bus;
  HeardFrames tapped, fastHeard;
  FifoStation monitor(bus, k500k, Listening::monitor, 0, tapped.receiver());
  FifoStation lonely(bus, k500k, Listening::on, 4, nullptr);
  FifoStation fast(bus, 1000000, Listening::on, 4, fastHeard.receiver());
  FifoStation fastPeer(bus, 1000000, Listening::on, 4, nullptr);
  lonely.send(dataFrame(0x1, {}));
  fastPeer.send(dataFrame(0x2, {}));
  ASSERT_EQ(fastHeard.waitFor(1).size(), 1u);
  EXPECT_EQ(framesOf(tapped.waitFor(1)), std::vector{dataFrame(0x2, {})});
  fast.setBitrate(k500k);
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
