#include "throughput_halves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace peer {

namespace {

using namespace std::chrono_literals;

// For the console to switch to the test bit rate and add its filter.
constexpr auto kStartPause = 200ms;
// A frame that the console's controller does not acknowledge within this time never will be.
constexpr auto kAcknowledgeLimit = 1000ms;
// How far the queued stream reaches beyond now: more than a late wake-up, so that the bus never waits.
constexpr auto kAhead = 20ms;
constexpr auto kPacingStep = 1ms;
constexpr auto kSilence = 500ms;
constexpr auto kReceiveGrace = 2s;

std::string limitText(const ThroughputStream& stream, std::uint32_t bitrate) {
  return "bus limit " + std::to_string(stream.busLimit(bitrate)) + " bytes/s";
}

std::string describe(const can::CanFrame& frame) {
  char text[96];
  std::snprintf(text, sizeof text, "id 0x%X %s%s, %u bytes", frame.id, frame.extended ? "extended" : "standard",
                frame.remote ? " remote" : "", frame.length);
  return text;
}

}  // namespace

Verdict sendStream(const HalfContext& context, const ThroughputStream& stream) {
  PeerStation& station = context.station;
  const std::uint32_t bitrate = station.bitrate();
  if (!station.idleUntil(Clock::now() + kStartPause)) return {false, "interrupted before the first frame"};
  const auto end = Clock::now() + context.command.duration;
  // The first frame alone: one that nobody acknowledges is retried for ever, and the stream would pile
  // up behind it.
  station.send(stream.frame(0));
  if (!station.waitSent(kAcknowledgeLimit)) {
    station.rejoin();
    return {false, "no station acknowledged the first frame, " + limitText(stream, bitrate)};
  }
  // From here the bus sends back to back. The stream is queued a little ahead of it, so that it never
  // waits for the peer and stops with the duration. `scheduled` is when the bus will have sent it all.
  std::uint64_t queued = 1;
  auto scheduled = Clock::now();
  while (!station.interrupted() && Clock::now() < end) {
    const auto now = Clock::now();
    scheduled = std::max(scheduled, now);
    for (; scheduled < now + kAhead; ++queued) {
      const auto sequence = static_cast<std::uint8_t>(queued);
      station.send(stream.frame(sequence));
      scheduled += stream.frameTime(sequence, bitrate);
    }
    context.output.progress("sent " + std::to_string(queued) + " frames");
    std::this_thread::sleep_for(kPacingStep);
  }
  const bool acknowledged = station.waitSent(kAhead + kAcknowledgeLimit);
  if (!acknowledged) station.rejoin();
  const std::string count = std::to_string(queued) + (acknowledged ? " frames sent" : " frames queued, not all sent");
  return {acknowledged && !station.interrupted(), count + ", " + limitText(stream, bitrate)};
}

Verdict receiveStream(const HalfContext& context, const ThroughputStream& stream) {
  PeerStation& station = context.station;
  const std::uint32_t bitrate = station.bitrate();
  const auto last = Clock::now() + context.command.duration + kReceiveGrace;
  const std::uint64_t droppedBefore = station.dropped();
  std::uint64_t received = 0, jumps = 0, unexpected = 0;
  std::uint8_t sequence = 255;  // so that the first frame is expected to carry 0
  std::chrono::system_clock::time_point firstEnd, lastEnd;
  std::uint64_t bitsAfterFirst = 0;  // of the frames that end the received - 1 periods
  auto deadline = last;
  while (const auto heard = station.receive(deadline)) {
    deadline = std::min(last, Clock::now() + kSilence);
    const can::CanFrame& frame = heard->frame;
    if (!stream.carries(frame)) {
      ++unexpected;
      context.output.event("unexpected frame: " + describe(frame));
      continue;
    }
    if (frame.data[0] != static_cast<std::uint8_t>(sequence + 1)) {
      ++jumps;
      context.output.event("sequence jumped from " + std::to_string(sequence) + " to " + std::to_string(frame.data[0]));
    }
    sequence = frame.data[0];
    if (received++ == 0)
      firstEnd = heard->end;
    else
      bitsAfterFirst += can::frameBits(frame);
    lastEnd = heard->end;
    context.output.progress("received " + std::to_string(received) + " frames");
  }

  std::string summary = std::to_string(received) + " frames received, " + std::to_string(jumps) + " sequence jumps";
  if (unexpected) summary += ", " + std::to_string(unexpected) + " unexpected frames";
  const std::uint64_t dropped = station.dropped() - droppedBefore;
  if (dropped) summary += ", " + std::to_string(dropped) + " frames dropped by the peer's full receive queue";
  // Over the frames' ends on the bus: received - 1 frame periods.
  const std::chrono::duration<double> span = lastEnd - firstEnd;
  if (received > 1 && span.count() > 0) {
    const double period = span.count() / double(received - 1);
    // Each period is the frame's own bits and the idle time before it, so the frames actually heard are
    // taken off, not the stream's average. The sender's bit rate may differ from ours by up to 1 %, and an
    // unpaced bus takes no time at all: what remains is idle only when it is not negative.
    const double idle = std::max(0.0, period - double(bitsAfterFirst) / bitrate / double(received - 1));
    summary += ", " + std::to_string(std::lround(ThroughputStream::kLength / period)) + " bytes/s, idle " +
               std::to_string(std::lround(idle * 1e6)) + " us per frame";
  }
  summary += ", " + limitText(stream, bitrate);
  return {received > 0 && jumps == 0 && unexpected == 0 && dropped == 0 && !station.stopping(), summary};
}

}  // namespace peer
