#include "throughput_halves.h"

#include <cmath>

#include "half_steps.h"
#include "half_timing.h"

namespace peer {

namespace {

using namespace std::chrono_literals;

std::string limitText(const ThroughputStream& stream, std::uint32_t bitrate) {
  return "bus limit " + std::to_string(stream.busLimit(bitrate)) + " bytes/s";
}

}  // namespace

Verdict sendStream(const HalfContext& context, const ThroughputStream& stream) {
  PeerStation& station = context.station;
  const std::string limit = limitText(stream, station.bitrate());
  if (!station.idleUntil(station.now() + kStartPause)) return {false, "interrupted before the first frame"};
  const SendOutcome sent = sendBackToBack(
      station, context.output, [&](std::uint64_t n) { return stream.frame(std::uint8_t(n)); },
      station.now() + context.command.duration);
  return {sent.allSent && !station.interrupted(), sentText(sent, "frames") + ", " + limit};
}

Verdict receiveStream(const HalfContext& context, const ThroughputStream& stream) {
  PeerStation& station = context.station;
  const std::uint32_t bitrate = station.bitrate();
  const auto start = station.now();
  const auto last = start + context.command.duration + kReceiveGrace;
  auto lastHeard = start;
  const std::uint64_t droppedBefore = station.dropped();
  std::uint64_t received = 0, jumps = 0, unexpected = 0;
  std::uint8_t sequence = 255;  // so that the first frame is expected to carry 0
  Clock::time_point firstEnd, lastEnd;
  std::uint64_t bitsAfterFirst = 0;  // of the frames that end the received - 1 periods
  hearUntilSilent(station, last, kSilence, [&](const can::BusClient::Heard& heard) {
    const can::CanFrame& frame = heard.frame;
    lastHeard = station.now();
    if (!stream.carries(frame)) {
      ++unexpected;
      context.output.event("unexpected frame: " + describe(frame));
      return;
    }
    if (frame.data[0] != static_cast<std::uint8_t>(sequence + 1)) {
      ++jumps;
      context.output.event("sequence jumped from " + std::to_string(sequence) + " to " + std::to_string(frame.data[0]));
    }
    sequence = frame.data[0];
    if (received++ == 0)
      firstEnd = heard.end;
    else
      bitsAfterFirst += can::frameBits(frame);
    lastEnd = heard.end;
    context.output.progress("received " + std::to_string(received) + " frames");
  });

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
  const auto cut = received ? streamCutShort(lastHeard - start, context.command.duration) : std::nullopt;
  if (cut) summary += ", " + *cut;
  return {received > 0 && !cut && jumps == 0 && unexpected == 0 && dropped == 0 && !station.stopping(), summary};
}

}  // namespace peer
