#include "half_steps.h"

#include <algorithm>
#include <cstdio>

#include "receive_backlog.h"

namespace peer {

namespace {

using namespace std::chrono_literals;

// A frame that the console's controller does not acknowledge within this time never will be.
constexpr auto kAcknowledgeLimit = 1000ms;
// How far the queued stream reaches beyond now: more than a late wake-up, so that the bus never waits.
constexpr auto kAhead = 20ms;
constexpr auto kPacingStep = 1ms;
// The console sends until its duration has passed from its own start, which is after the half's: a
// stream that stops more than this short of it was cut off.
constexpr auto kStreamEndSlack = 500ms;

// The first frame alone, which must be acknowledged; leaves the bus clear when it was not.
bool sendFirst(PeerStation& station, const can::CanFrame& frame) {
  station.send(frame);
  if (station.waitSent(kAcknowledgeLimit)) return true;
  station.rejoin();
  return false;
}

}  // namespace

SendOutcome sendBackToBack(PeerStation& station, Output& output, const FrameOf& frameOf, Clock::time_point end) {
  const std::uint32_t bitrate = station.bitrate();
  SendOutcome outcome;
  outcome.queued = 1;
  if (!sendFirst(station, frameOf(0))) return outcome;
  outcome.firstAcknowledged = true;
  // From here the bus sends back to back. The stream is queued a little ahead of it, so that it never
  // waits for the peer and stops with the duration. `scheduled` is when the bus will have sent it all.
  auto scheduled = station.now();
  while (!station.interrupted() && station.now() < end) {
    const auto now = station.now();
    scheduled = std::max(scheduled, now);
    for (; scheduled < now + kAhead; ++outcome.queued) {
      const can::CanFrame frame = frameOf(outcome.queued);
      station.send(frame);
      scheduled += can::wireTime(frame, bitrate);
    }
    output.progress("sent " + std::to_string(outcome.queued) + " frames");
    station.pause(kPacingStep);
  }
  // A receiver that stopped reading with its queue full holds the bus that long before the bus goes on.
  outcome.allSent = station.waitSent(kAhead + kAcknowledgeLimit + can::ReceiveBacklog::kReaderStall);
  if (!outcome.allSent) station.rejoin();
  return outcome;
}

SendOutcome sendOneByOne(PeerStation& station, const std::vector<can::CanFrame>& frames, Clock::duration gap) {
  SendOutcome outcome;
  for (const can::CanFrame& frame : frames) {
    if (station.interrupted()) return outcome;
    ++outcome.queued;
    if (!sendFirst(station, frame)) return outcome;
    outcome.firstAcknowledged = true;
    if (&frame != &frames.back() && !station.idleUntil(station.now() + gap)) return outcome;
  }
  outcome.allSent = true;
  return outcome;
}

void hearUntilSilent(PeerStation& station, Clock::time_point last, Clock::duration silence,
                     const std::function<void(const can::BusClient::Heard&)>& heard) {
  auto deadline = last;
  while (const auto frame = station.receive(deadline)) {
    deadline = std::min(last, station.now() + silence);
    heard(*frame);
  }
}

bool stayOffTheBus(PeerStation& station, Output& output, std::chrono::milliseconds time) {
  station.setOnBus(false);
  output.event("off the bus for " + std::to_string(time.count()) + " ms");
  // Nothing is heard off the bus; the wait only watches for the stop request.
  const bool waited = station.idleUntil(station.now() + time);
  station.setOnBus(true);
  return waited;
}

std::optional<std::string> streamCutShort(Clock::duration lasted, std::chrono::seconds duration) {
  if (lasted + kStreamEndSlack >= duration) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "stream ended after %.1f s of %lld s", std::chrono::duration<double>(lasted).count(),
                static_cast<long long>(duration.count()));
  return text;
}

std::string describe(const can::CanFrame& frame) {
  char text[96];
  std::snprintf(text, sizeof text, "id 0x%X %s%s, %u bytes", frame.id, frame.extended ? "extended" : "standard",
                frame.remote ? " remote" : "", frame.length);
  return text;
}

std::string sentText(const SendOutcome& outcome, const std::string& frames) {
  if (!outcome.firstAcknowledged) return "no station acknowledged the first frame";
  const std::string count = std::to_string(outcome.queued) + " " + frames;
  return outcome.allSent ? count + " sent" : count + " queued, not all sent";
}

}  // namespace peer
