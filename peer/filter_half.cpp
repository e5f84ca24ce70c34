#include "filter_half.h"

#include <array>

#include "half_steps.h"

namespace peer {

namespace {

using namespace std::chrono_literals;

// The console reads with 300 ms limits: every pass must see an admitted frame well within that.
constexpr auto kCycle = 20ms;
// A cycle still not acknowledged after this: the console's controller has left the test's bit rate for its
// next run. Its reads would have failed long before (300 ms limits).
constexpr auto kCycleAcknowledged = 200ms;

can::CanFrame frame(std::uint32_t id, bool extended, bool remote) {
  can::CanFrame made;
  made.id = id;
  made.extended = extended;
  made.remote = remote;
  made.length = remote ? 0 : 1;
  return made;
}

// Filter 1 admits 0x33 of any kind, filter 2 every remote frame, filter 3 every extended frame. The last
// two frames no filter admits.
const std::array<can::CanFrame, 7> kCycleFrames = {
    frame(0x33, false, false), frame(0x33, true, false),  frame(0x33, false, true),   frame(0x100, false, true),
    frame(0x100, true, false), frame(0x34, false, false), frame(0x100, false, false),
};

}  // namespace

// No pause before the first cycle: the console's file drops what its first filter does not admit, and
// pass 1 reads at once. The console's four passes end a second before the duration; its next run may come
// meanwhile, with a command frame or, at another bit rate, by no longer acknowledging: then the half is over.
Verdict sendFilterTraffic(const HalfContext& context) {
  PeerStation& station = context.station;
  const auto end = station.now() + context.command.duration;
  const SendOutcome first = sendOneByOne(station, {kCycleFrames[0]}, 0ms);
  if (!first.allSent) return {false, station.interrupted() ? "interrupted" : sentText(first, "cycles")};
  std::uint64_t cycles = 0;
  bool consoleLeft = false;
  for (auto next = station.now(); !station.interrupted() && station.now() < end; next += kCycle) {
    if (cycles > 0 && !station.waitSent(kCycleAcknowledged)) {
      station.rejoin();
      consoleLeft = true;
      break;
    }
    for (std::size_t i = cycles == 0 ? 1 : 0; i < kCycleFrames.size(); ++i) station.send(kCycleFrames[i]);
    ++cycles;
    context.output.progress("sent " + std::to_string(cycles) + " cycles");
    station.idleUntil(next + kCycle);
  }
  consoleLeft = consoleLeft || (station.interrupted() && !station.stopping());
  // The last cycle as every other: the console's next run may have come while it went out.
  if (!consoleLeft && !station.waitSent(kCycleAcknowledged)) {
    station.rejoin();
    consoleLeft = true;
  }
  const SendOutcome sent{cycles, true, true};
  std::string summary = sentText(sent, "cycles of " + std::to_string(kCycleFrames.size()) + " frames");
  if (consoleLeft) summary += ", until the console's next run";
  return {!station.stopping(), summary};
}

}  // namespace peer
