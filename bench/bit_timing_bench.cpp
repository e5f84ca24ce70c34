// The limits of a bit timing, computed and found in the simulator: for each bit rate the longest bus on
// which the TALVEN controller (its power-up layout: 12 quanta, sampled at 75 %) and a station with the
// default timing (16 quanta, 87.5 %) exchange frames without an error, and the largest deviation of one
// oscillator against the other with SJW 1 and with the largest SJW the layout allows. Each limit is
// bisected on two-station trials on the virtual clock (tests/unit/can/timing_trial.h).
#include <cstdio>
#include <random>

#include "talven_controller.h"
#include "timing_trial.h"

namespace {

using can::BitTiming;
using can::CanFrame;
using can::testing::Trial;

// Frames with long runs of equal bits (few resynchronising edges) and frames of random bits.
std::vector<CanFrame> trialFrames() {
  std::vector<CanFrame> frames;
  for (const std::uint8_t fill : {0x00, 0xFF, 0xF0, 0x0F, 0xE0, 0x3E}) {
    CanFrame frame;
    frame.id = 0x7C1;
    frame.length = 8;
    frame.data.fill(fill);
    frames.push_back(frame);
  }
  std::mt19937 random(28);
  for (int i = 0; i < 24; ++i) {
    CanFrame frame;
    frame.id = random() & 0x7FF;
    frame.length = 8;
    for (auto& byte : frame.data) byte = static_cast<std::uint8_t>(random());
    frames.push_back(frame);
  }
  return frames;
}

BitTiming talvenAt(std::uint32_t bitrate) {
  BitTiming timing = can::TalvenController::kPowerUpTiming;
  timing.prescaler = static_cast<std::uint16_t>(timing.baseClock / (timing.quanta() * bitrate));
  return timing;
}

// Both send their frames; it works when every frame arrives and no error frame was seen.
bool works(Trial trial) {
  const std::vector<CanFrame> frames = trialFrames();
  trial.a.frames = frames;
  trial.b.frames = frames;
  for (CanFrame& frame : trial.b.frames) frame.id ^= 0x400;  // no identifier on two stations
  const double bitUs = 1e6 / trial.a.timing.bitrate();
  trial.duration = std::chrono::microseconds(static_cast<long>(bitUs * 140 * 2 * frames.size()));
  const auto result = can::testing::runTrial(trial);
  return result.errors() == 0 && result.heardByA == frames.size() && result.heardByB == frames.size();
}

// The largest value in [low, high] for which `set` gives a working trial, `low` working and `high` not.
template <typename Set>
double bisect(double low, double high, double resolution, Set set) {
  while (high - low > resolution) {
    const double middle = (low + high) / 2;
    (works(set(middle)) ? low : high) = middle;
  }
  return low;
}

}  // namespace

int main() {
  std::printf("Longest bus (TALVEN power-up layout against the default timing, 150 ns loop delay each)\n");
  std::printf("%10s %14s %14s %14s\n", "bit/s", "computed m", "simulated m", "rule of thumb");
  const std::pair<std::uint32_t, int> rates[] = {{125000, 500}, {500000, 100}, {1000000, 40}};
  for (const auto& [bitrate, thumb] : rates) {
    const can::StationTiming talven{talvenAt(bitrate)};
    const can::StationTiming other{*can::defaultTiming(bitrate, can::kDefaultSamplePointPermille)};
    const double sample = std::min(talven.timing.samplePointNs(), other.timing.samplePointNs());
    const double computed = (sample - 2.0 * can::kDefaultLoopDelay.count()) / (2 * can::kSignalDelayNsPerMetre);
    const double found = bisect(0, 2 * computed + 10, 0.01, [&](double metres) {
      Trial trial;
      trial.busLengthMetres = metres;
      trial.a.timing = talven.timing;
      trial.b.timing = other.timing;
      return trial;
    });
    std::printf("%10u %14.2f %14.2f %14d\n", bitrate, computed, found, thumb);
  }

  std::printf(
      "\nLargest oscillator deviation of one station against the other, both with the layout at 500000 "
      "bit/s\n");
  std::printf("%6s %18s %18s %16s\n", "SJW", "SJW condition ppm", "phase condition ppm", "simulated ppm");
  for (const std::uint8_t sjw : {std::uint8_t{1}, std::uint8_t{3}}) {
    BitTiming timing = talvenAt(500000);
    timing.rjw = sjw;
    const double jump = can::jumpWidthTolerance(timing) * 1e6, phase = can::phaseSegmentTolerance(timing) * 1e6;
    const double found = bisect(0, 200000, 10, [&](double ppm) {
      Trial trial;
      trial.a.timing = timing;
      trial.b.timing = timing;
      trial.b.driftPpm = static_cast<std::int32_t>(ppm);
      return trial;
    });
    std::printf("%6u %18.0f %18.0f %16.0f\n", sjw, jump, phase, found);
  }
  return 0;
}
