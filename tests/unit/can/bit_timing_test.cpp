// Bit timing decides, frame by frame, which errors happen: the conditions of a pair as status says them,
// and two-station trials on the virtual clock that move one parameter at a time across its limit and back.
#include "bit_timing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "timing_trial.h"

namespace can {
namespace {

using testing::dataFrame;
using testing::runTrial;
using testing::Trial;
using testing::TrialResult;

constexpr std::uint32_t k1M = 1000000;

// The controller's power-up layout at 1000000 bit/s: 12 quanta of 1/12 us, sampled at 750 ns.
constexpr BitTiming kLayout{24000000, 2, 2, 6, 3, 1};

BitTiming stationDefault(std::uint32_t bitrate) {
  return defaultTiming(bitrate, kDefaultSamplePointPermille).value();
}

TEST(BitTiming, DefaultTimingIsSixteenQuantaSampledWhereAsked) {
  struct Case {
    std::uint32_t permille;
    std::optional<BitTiming> timing;
  };
  const Case cases[] = {
      {875, BitTiming{8000000, 1, 11, 2, 2, 1}},  // the default
      {750, BitTiming{8000000, 1, 7, 4, 4, 1}},   // phase segments equal
      {250, BitTiming{8000000, 1, 0, 3, 12, 1}},  // no room for a propagation segment
      {125, BitTiming{8000000, 1, 0, 1, 14, 1}},
      {938, BitTiming{8000000, 1, 13, 1, 1, 1}},
      {60, std::nullopt},   // rounds to one quantum before the sample point: no phase segment 1
      {970, std::nullopt},  // no phase segment 2
  };
  for (const auto& c : cases) {
    const auto timing = defaultTiming(500000, c.permille);
    EXPECT_EQ(timing, c.timing) << c.permille;
    if (timing) {
      EXPECT_EQ(timing->bitrate(), 500000u);
    }
  }
  EXPECT_EQ(describeTiming(stationDefault(500000)), "sample point 87.5 %, 16 quanta (1 + 11 + 2 + 2), SJW 1");
}

// What status says of a pair: the issue's own example, a 25 % sample point at 1000000 bit/s against the
// 310 ns round trip of a 1 m bus; the oscillator conditions, each with its limit; another bit rate.
TEST(BitTiming, PairProblemsNameTheConditionAndByHowMuch) {
  const StationTiming early{*defaultTiming(k1M, 250)}, sound{stationDefault(k1M)};
  EXPECT_EQ(
      pairProblems(early, "TALVEN controller", sound, "peer", 1),
      std::vector<std::string>{"TALVEN controller \u2194 peer: sample point 250 ns before the 310 ns round trip"});
  EXPECT_TRUE(pairProblems(sound, "a", sound, "b", 1).empty());
  EXPECT_TRUE(pairProblems(sound, "a", StationTiming{sound.timing, 6000}, "b", 1).empty());
  EXPECT_EQ(
      pairProblems(sound, "a", StationTiming{sound.timing, 7000}, "b", 1),
      (std::vector<std::string>{
          "a \u2194 b: oscillators 7000 ppm apart, past the 6250 ppm that SJW 1 of a corrects (SJW / (20 NBT) each)",
          "a \u2194 b: oscillators 7000 ppm apart, past the 6250 ppm that SJW 1 of b corrects (SJW / (20 NBT) each)"}));
  EXPECT_EQ(pairProblems(sound, "a", StationTiming{stationDefault(500000)}, "b", 1),
            std::vector<std::string>{"a \u2194 b: 1000000 and 500000 bit/s"});
  // A longer bus: both sample points come before the round trip.
  EXPECT_EQ(pairProblems(StationTiming{kLayout}, "a", sound, "b", 60).size(), 2u);
}

// Frames with long runs of equal bits, which resynchronise seldom, and one of mixed bits.
std::vector<CanFrame> someFrames() {
  return {dataFrame(0x7C1, {0, 0, 0, 0, 0, 0, 0, 0}),
          dataFrame(0x0F0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
          dataFrame(0x3E0, {0xF0, 0xF0, 0x0F, 0x0F, 0xE0, 0x3E, 0xE0, 0x3E}),
          dataFrame(0x155, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0})};
}

// A sends its frames to B at 1000000 bit/s: A with the controller's layout, B with the default timing.
Trial base() {
  Trial trial;
  trial.a = {kLayout, 0, someFrames()};
  trial.b = {stationDefault(k1M), 0, {}};
  return trial;
}

// What a step gives: the kinds of the error frames on the bus (none: every frame arrives and the counters
// stay at 0), and whether the transmitter A went bus-off.
struct Step {
  const char* what;
  Trial trial;
  std::vector<ProtocolError> kinds;
  bool busOff = false;
};

using enum ProtocolError;

std::vector<Step> steps() {
  std::vector<Step> steps;
  const auto add = [&](const char* what, std::vector<ProtocolError> kinds, auto change, bool busOff = false) {
    Trial trial = base();
    change(trial);
    steps.push_back({what, trial, std::move(kinds), busOff});
  };
  // The bus: A samples at 750 ns, so the round trip of 300 ns of transceivers and 10 ns a metre leaves
  // 45 m; past it the acknowledgement comes late: ACK errors, which B counts as form errors.
  add("bus 44 m", {}, [](Trial& t) { t.busLengthMetres = 44; });
  add("bus 46 m", {ack}, [](Trial& t) { t.busLengthMetres = 46; });
  add("bus 44 m again", {}, [](Trial& t) { t.busLengthMetres = 44; });
  // The transceivers: at 1 m, 10 ns of cable and twice the loop delay.
  add("loop delay 360 ns", {}, [](Trial& t) { t.loopDelay = std::chrono::nanoseconds(360); });
  add("loop delay 380 ns", {ack}, [](Trial& t) { t.loopDelay = std::chrono::nanoseconds(380); });
  add("loop delay 150 ns", {}, [](Trial& t) { t.loopDelay = std::chrono::nanoseconds(150); });
  // The transmitter's sample point: 25 % is 250 ns, before the 310 ns round trip.
  add("sample point 25 %", {ack}, [](Trial& t) { t.a.timing = *defaultTiming(k1M, 250); });
  add("sample point 37.5 %", {}, [](Trial& t) { t.a.timing = *defaultTiming(k1M, 375); });
  // The receiver's oscillator: its SJW corrects 6250 ppm by the condition. Far past it a fast receiver
  // meets stuff errors; a slow one is still in its frame at A's ACK slot, which stays recessive.
  add("drift 6000 ppm", {}, [](Trial& t) { t.b.driftPpm = 6000; });
  add("drift 60000 ppm", {stuff}, [](Trial& t) { t.b.driftPpm = 60000; });
  add("drift -60000 ppm", {ack}, [](Trial& t) { t.b.driftPpm = -60000; });
  add("drift 0", {}, [](Trial& t) { t.b.driftPpm = 0; });
  // The receiver's SJW at a drift that SJW 1 cannot follow, and 4 can.
  const auto sjw = [](std::uint8_t width) {
    return [width](Trial& t) { t.b = {BitTiming{16000000, 1, 7, 4, 4, width}, 30000, {}}; };
  };
  add("SJW 1 at 30000 ppm", {stuff}, sjw(1));
  add("SJW 4 at 30000 ppm", {}, sjw(4));
  add("SJW 1 at 30000 ppm again", {stuff}, sjw(1));
  // The receiver's bit rate, the extreme case: every frame fails and the transmitter runs to bus-off. A
  // faster receiver flags within the frame (stuff errors), until it is error passive itself and its flags
  // go unseen (then ACK errors); a slower one is still in its frame at the transmitter's ACK slot, and
  // its flag comes on the transmitter's passive flag, which makes it count.
  const auto receiverAt = [](std::uint32_t bitrate) {
    return [bitrate](Trial& t) {
      t.b.timing = stationDefault(bitrate);
      t.duration = std::chrono::milliseconds(10);
    };
  };
  add("receiver at 2000000 bit/s", {stuff, ack}, receiverAt(2000000), true);
  add("receiver at 1000000 bit/s", {}, receiverAt(k1M));
  add("receiver at 500000 bit/s", {ack}, receiverAt(500000), true);
  add("receiver at 1000000 bit/s again", {}, receiverAt(k1M));
  // Both transmit at once: on 60 m each samples before the other's bits arrive, and both read back bits
  // they did not send, to bus-off.
  const auto both = [](double metres) {
    return [metres](Trial& t) {
      t.busLengthMetres = metres;
      t.b.frames = {dataFrame(0x7C0, {1}), dataFrame(0x0F1, {2})};
    };
  };
  add("both transmit on 40 m", {}, both(40));
  add("both transmit on 60 m", {bit}, both(60), true);
  add("both transmit on 40 m again", {}, both(40));
  return steps;
}

TEST(BitTiming, EachParameterAcrossItsLimitAndBack) {
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.what);
    const TrialResult r = runTrial(step.trial);
    for (const ProtocolError kind : {bit, stuff, crc, form, ack}) {
      const bool expected = std::find(step.kinds.begin(), step.kinds.end(), kind) != step.kinds.end();
      EXPECT_EQ(r.errors(kind) > 0, expected) << static_cast<int>(kind);
    }
    EXPECT_EQ(r.aWentBusOff, step.busOff);
    if (step.kinds.empty()) {
      EXPECT_EQ(r.heardByB, step.trial.a.frames.size());
      EXPECT_EQ(r.heardByA, step.trial.b.frames.size());
      EXPECT_EQ(r.a.tec() + r.b.tec() + r.a.rec() + r.b.rec(), 0u);
    } else {
      EXPECT_GT(r.a.tec(), 0u);
      EXPECT_GT(step.trial.b.frames.empty() ? r.b.rec() : r.b.tec(), 0u);
      EXPECT_EQ(r.heardByB, 0u);
    }
  }
}

// A receiver's sampling of one frame: in step it reads every bit; at twice the bit rate it meets a stuff
// error within the arbitration field, and the transmitter reads its flag back over a recessive bit of its
// own; at half the bit rate its frame outlasts the transmitter's, and it has not flagged by the ACK slot.
TEST(BitTiming, SyncLossOfOneFrame) {
  const std::vector<bool> wire = stuffedBits(dataFrame(0x155, {0x12, 0x34})).wire;
  const StationTiming transmitter{stationDefault(500000)};
  EXPECT_FALSE(syncLoss(wire, transmitter, transmitter));
  EXPECT_FALSE(syncLoss(wire, transmitter, StationTiming{stationDefault(500000), 5000}));
  const auto fast = syncLoss(wire, transmitter, StationTiming{stationDefault(1000000)});
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->error, SyncError::stuff);
  EXPECT_LT(fast->flagStartNs, 12 * 2000.0);
  const std::uint32_t bit = bitErrorAt(wire, transmitter, fast->flagStartNs);
  ASSERT_LT(bit, wire.size());
  EXPECT_TRUE(wire[bit]);
  EXPECT_GE(bit * 2000 + transmitter.timing.samplePointNs(), fast->flagStartNs);
  const auto slow = syncLoss(wire, transmitter, StationTiming{stationDefault(250000)});
  ASSERT_TRUE(slow);
  EXPECT_GT(slow->flagStartNs, (wire.size() + 2) * 2000.0);
}

}  // namespace
}  // namespace can
