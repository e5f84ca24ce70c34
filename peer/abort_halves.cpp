/*
 * Plays the peer's side of two abort tests. For the first, the station leaves the bus, comes back
 * and records which of two known frames arrive before silence; any other frame spoils the result.
 * For the second it only idles and returns a verdict marked as not judged.
 */
#include "abort_halves.h"

#include "half_steps.h"
#include "half_timing.h"

namespace peer {

namespace {

using namespace std::chrono_literals;

// The console's writes end some 1100 and 2100 ms after it switched; the rest is room for a busy machine.
constexpr auto kOffBus = 3000ms;
constexpr auto kArrival = 2s;
constexpr std::uint32_t kWithdrawnId = 1;
constexpr std::uint32_t kKeptId = 2;

bool isAbortFrame(const can::CanFrame& frame, std::uint32_t id) {
  return frame.id == id && !frame.extended && !frame.remote && frame.length == 8;
}

}  // namespace

Verdict receiveAfterAbort(const HalfContext& context) {
  PeerStation& station = context.station;
  if (!stayOffTheBus(station, context.output, kOffBus)) return {false, "interrupted before coming on the bus"};

  bool kept = false, withdrawn = false;
  std::uint64_t unexpected = 0;
  // With nothing heard this lasts the full 2 s; after a frame at 0.1 s it ends at 0.6 s unless
  // another follows.
  hearUntilSilent(station, station.now() + kArrival, kSilence, [&](const can::BusClient::Heard& heard) {
    if (isAbortFrame(heard.frame, kKeptId)) {
      kept = true;
    } else if (isAbortFrame(heard.frame, kWithdrawnId)) {
      withdrawn = true;
      context.output.event("the withdrawn frame came: " + describe(heard.frame));
    } else {
      ++unexpected;
      context.output.event("unexpected frame: " + describe(heard.frame));
    }
  });

  std::string summary = std::string("identifier 2 ") + (kept ? "received" : "not received") + ", identifier 1 " +
                        (withdrawn ? "received" : "not received");
  if (unexpected) summary += ", " + std::to_string(unexpected) + " unexpected frames";
  // A command frame ends the listening early but does not by itself fail the half; a stop request
  // does.
  return {kept && !withdrawn && unexpected == 0 && !station.stopping(), summary};
}

Verdict staySilent(const HalfContext& context) {
  PeerStation& station = context.station;
  const bool stayed = station.idleUntil(station.now() + context.command.duration);
  // Unjudged, so the reported line carries neither PASS nor FAIL.
  return {stayed, stayed ? "silent for " + std::to_string(context.command.duration.count()) + " s" : "interrupted",
          false};
}

}  // namespace peer
