/*
 * Plays the peer's half of a remote-frame stream in either direction and turns the outcome into a
 * verdict. Both directions rest on one rule: frame n carries the low bits of n as its identifier
 * and n modulo 8 as its requested length. The receiving side therefore derives the next identifier
 * from the last one heard, and the length from the identifier in the same frame.
 */
#include "remote_frame_halves.h"

#include <cmath>

#include "half_steps.h"
#include "half_timing.h"

namespace peer {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRequestedLengths = 8;

std::uint32_t largestId(bool extended) {
  return extended ? can::kExtendedIdMask : can::kStandardIdMask;
}

// Frame number n of the stream; the identifier keeps the type's bits, as a controller's register does.
can::CanFrame remoteFrame(std::uint64_t n, bool extended) {
  can::CanFrame frame;
  frame.id = static_cast<std::uint32_t>(n) & largestId(extended);
  frame.extended = extended;
  frame.remote = true;
  frame.length = static_cast<std::uint8_t>(n % kRequestedLengths);
  return frame;
}

}  // namespace

Verdict sendRemoteFrames(const HalfContext& context, bool extended) {
  PeerStation& station = context.station;
  if (!station.idleUntil(station.now() + kStartPause)) return {false, "interrupted before the first frame"};
  const SendOutcome sent = sendBackToBack(
      station, context.output, [&](std::uint64_t n) { return remoteFrame(n, extended); },
      station.now() + context.command.duration);
  return {sent.allSent && !station.interrupted(), sentText(sent, "remote frames")};
}

Verdict receiveRemoteFrames(const HalfContext& context, bool extended) {
  PeerStation& station = context.station;
  const std::uint32_t largest = largestId(extended);
  std::uint64_t received = 0, jumps = 0, wrongLengths = 0, unexpected = 0;
  std::uint32_t lastId = largest;  // so that the first frame is expected to carry 0
  Clock::time_point firstEnd, lastEnd;
  const auto start = station.now();
  auto lastHeard = start;
  hearUntilSilent(
      station, start + context.command.duration + kReceiveGrace, kSilence, [&](const can::BusClient::Heard& heard) {
        const can::CanFrame& frame = heard.frame;
        // Taken before the type check, so an unexpected frame also moves the time at which the
        // stream was last heard.
        lastHeard = station.now();
        if (!frame.remote || frame.extended != extended) {
          ++unexpected;
          context.output.event("unexpected frame: " + describe(frame));
          return;
        }
        // The mask makes the step after the largest identifier land on 0: with 11-bit identifiers
        // (2047 + 1) & 2047 is 0, so the wrap is no jump.
        if (frame.id != ((lastId + 1) & largest)) {
          ++jumps;
          context.output.event("identifier jumped from " + std::to_string(lastId) + " to " + std::to_string(frame.id));
        }
        // The identifier holds the low bits of the frame number, so also its remainder by 8.
        if (frame.length != frame.id % kRequestedLengths) {
          ++wrongLengths;
          context.output.event("wrong requested length: " + describe(frame));
        }
        // Follows the frame heard even after a jump, so that one gap counts once: 5, 9, 10 gives a
        // single jump.
        lastId = frame.id;
        if (received++ == 0) firstEnd = heard.end;
        lastEnd = heard.end;
        context.output.progress("received " + std::to_string(received) + " remote frames");
      });

  std::string summary = std::to_string(received) + " frames, " + std::to_string(jumps) + " jumps";
  if (wrongLengths) summary += ", " + std::to_string(wrongLengths) + " wrong lengths";
  if (unexpected) summary += ", " + std::to_string(unexpected) + " unexpected frames";
  const std::chrono::duration<double> span = lastEnd - firstEnd;
  // The ends of n frames bound n - 1 periods: 1001 frames whose ends span 0.5 s give 2000
  // frames/s. A single frame or a zero span yields no rate.
  if (received > 1 && span.count() > 0)
    summary += ", " + std::to_string(std::lround(double(received - 1) / span.count())) + " frames/s";
  const auto cut = received ? streamCutShort(lastHeard - start, context.command.duration) : std::nullopt;
  if (cut) summary += ", " + *cut;
  return {received > 0 && !cut && jumps == 0 && wrongLengths == 0 && unexpected == 0 && !station.stopping(), summary};
}

}  // namespace peer
