#include "priority_halves.h"

#include <functional>
#include <optional>
#include <tuple>

#include "half_steps.h"
#include "half_timing.h"

namespace peer {

namespace {

using namespace std::chrono_literals;

// Long enough for the console to fill its three mailboxes and report it.
constexpr auto kOffBus = 1000ms;
constexpr std::uint32_t kLocalPriorityId = 0x33;
constexpr std::uint8_t kQueuedLength = 8;

// Smaller wins; the order of the fields is the order of the bits on the wire. A data frame wins over
// a remote frame of the same identifier.
using Rank = std::tuple<std::uint32_t, bool, std::uint32_t, bool>;

Rank arbitrationRank(const can::CanFrame& frame) {
  if (!frame.extended) return {frame.id, false, 0, frame.remote};
  return {frame.id >> 18, true, frame.id & 0x3FFFF, frame.remote};
}

Rank localPriorityRank(const can::CanFrame& frame) {
  return {frame.data[0], false, 0, false};
}

bool isQueuedFrame(const can::CanFrame& frame) {
  return !frame.remote && frame.length == kQueuedLength;
}

bool isLocalPriorityFrame(const can::CanFrame& frame) {
  return isQueuedFrame(frame) && !frame.extended && frame.id == kLocalPriorityId;
}

// Off the bus while the console queues, then on it to hear the frames; none may precede one that ranks
// before it.
Verdict receiveInOrder(const HalfContext& context, const std::function<bool(const can::CanFrame&)>& fits,
                       const std::function<Rank(const can::CanFrame&)>& rank,
                       const std::function<std::string(const can::CanFrame&)>& name) {
  PeerStation& station = context.station;
  if (!stayOffTheBus(station, context.output, kOffBus)) return {false, "interrupted before coming on the bus"};

  std::uint64_t received = 0, outOfOrder = 0, unexpected = 0;
  std::optional<can::CanFrame> previous;
  hearUntilSilent(station, station.now() + context.command.duration + kReceiveGrace, kSilence,
                  [&](const can::BusClient::Heard& heard) {
                    const can::CanFrame& frame = heard.frame;
                    if (!fits(frame)) {
                      ++unexpected;
                      context.output.event("unexpected frame: " + describe(frame));
                      return;
                    }
                    ++received;
                    if (previous && rank(frame) < rank(*previous)) {
                      ++outOfOrder;
                      context.output.event(name(*previous) + " came before " + name(frame) + ", which goes first");
                    }
                    previous = frame;
                  });

  // Under a second the console queues for at most half a second, and nothing at 500 ms or less.
  const bool noneNeeded = context.command.duration == 0s;
  std::string summary = std::to_string(received) + " frames";
  if (received == 0 && noneNeeded)
    summary += ", none needed at a duration under 1 s";
  else
    summary += outOfOrder ? ", " + std::to_string(outOfOrder) + " out of order" : " in order";
  if (unexpected) summary += ", " + std::to_string(unexpected) + " unexpected frames";
  return {(received > 0 || noneNeeded) && outOfOrder == 0 && unexpected == 0 && !station.stopping(), summary};
}

}  // namespace

Verdict receiveInArbitrationOrder(const HalfContext& context) {
  return receiveInOrder(context, isQueuedFrame, arbitrationRank, describe);
}

Verdict receiveInLocalPriorityOrder(const HalfContext& context) {
  return receiveInOrder(context, isLocalPriorityFrame, localPriorityRank,
                        [](const can::CanFrame& frame) { return "local priority " + std::to_string(frame.data[0]); });
}

}  // namespace peer
