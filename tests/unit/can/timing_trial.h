// Two stations on a bus of their own, on a virtual clock, for as long as a trial takes: what the bus made
// of their bit timings, oscillators, transceivers and cable. For the bit-timing tests and the bench of
// limits, which bisects on it.
#pragma once

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "board_clock.h"
#include "can_bus.h"
#include "heard_frames.h"

namespace can::testing {

struct TrialStation {
  BitTiming timing;
  std::int32_t driftPpm = 0;
  std::vector<CanFrame> frames;  // queued at the start
};

struct Trial {
  double busLengthMetres = kDefaultBusLengthMetres;
  std::chrono::nanoseconds loopDelay = kDefaultLoopDelay;
  TrialStation a, b;
  std::chrono::microseconds duration{2000};
};

struct TrialResult {
  std::size_t heardByA = 0, heardByB = 0;
  std::array<std::uint64_t, kProtocolErrors> errorFrames{};
  ErrorCounters a, b;        // at the end
  bool aWentBusOff = false;  // seen every 50 us
  std::uint64_t errors() const {
    std::uint64_t total = 0;
    for (const auto count : errorFrames) total += count;
    return total;
  }
  std::uint64_t errors(ProtocolError kind) const { return errorFrames[static_cast<std::size_t>(kind)]; }
};

inline TrialResult runTrial(const Trial& trial) {
  ce::clock::VirtualClock clock{std::chrono::seconds(1)};
  ce::clock::useVirtualClock(&clock);
  struct Restore {
    ~Restore() { ce::clock::useVirtualClock(nullptr); }
  } restore;
  const ce::clock::Participant self;
  CanBus bus(trial.busLengthMetres, trial.loopDelay);
  // The bus thread takes part once it waits: until then the clock must not move without it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (clock.report().parked != 1) {
    if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("the bus thread does not wait");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  HeardFrames heardByA, heardByB;
  FifoStation a(bus, trial.a.timing, Listening::on, trial.a.frames.size(), heardByA.receiver());
  FifoStation b(bus, trial.b.timing, Listening::on, trial.b.frames.size(), heardByB.receiver());
  a.setName("A", {"a"});
  b.setName("B", {"b"});
  {
    const auto held = bus.lock();
    bus.drift("a", trial.a.driftPpm, held);
    bus.drift("b", trial.b.driftPpm, held);
  }
  for (const CanFrame& frame : trial.a.frames) a.send(frame);
  for (const CanFrame& frame : trial.b.frames) b.send(frame);
  TrialResult result;
  constexpr auto kLook = std::chrono::microseconds(50);
  for (auto elapsed = std::chrono::microseconds(0); elapsed < trial.duration; elapsed += kLook) {
    ce::clock::sleepFor(kLook);
    const auto held = bus.lock();
    result.aWentBusOff |= bus.report(held).stations[0].counters.state() == ErrorState::busOff;
  }
  const BusReport report = bus.report(bus.lock());
  result.heardByA = heardByA.frames().size();
  result.heardByB = heardByB.frames().size();
  result.errorFrames = report.errorFrames;
  result.a = report.stations[0].counters;
  result.b = report.stations[1].counters;
  return result;
}

}  // namespace can::testing
