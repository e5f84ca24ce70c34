/*
 * Judges whether two CAN stations can follow each other's bits, first by closed formulas and then
 * by replaying a frame. The pair checks compare sample points with the round trip, and the
 * deviation between the stations' bits with two tolerances; pairProblems turns what fails into
 * text. The replay lays the sent bits on a time axis in nanoseconds, moves the receiver's bit
 * boundaries along it and classes the first mismatch found. syncLoss keeps recent replays per
 * thread, and its flagStartNs is on the same axis that bitErrorAt expects.
 */
#include "bit_timing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace can {

namespace {

constexpr std::uint32_t kDefaultQuanta = 16;

// The frame as the bus carries it while a receiver acknowledges: through the CRC, then the CRC delimiter,
// the ACK slot, the ACK delimiter and EOF.
std::vector<bool> busBits(const std::vector<bool>& stuffed) {
  // Adds ten bits: with n stuffed bits, index n is the CRC delimiter, n + 1 the ACK slot, n + 2
  // the ACK delimiter and the last seven EOF. The functions below index the result by this layout.
  std::vector<bool> bus = stuffed;
  bus.insert(bus.end(), {true, false, true});
  bus.insert(bus.end(), 7, true);
  return bus;
}

double perMillion(double deviation) {
  return std::round(deviation * 1e6);
}

// The pattern is not checked against the values at compile time, so each call must match them
// itself. Text beyond 199 characters is cut off, still terminated.
std::string format(const char* pattern, auto... values) {
  char text[200];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

}  // namespace

std::optional<BitTiming> defaultTiming(std::uint32_t bitrate, std::uint32_t samplePointPermille) {
  // Adding 500 rounds to the nearest quantum: 875 gives 14500 / 1000 = 14.
  const std::uint32_t beforeSample = (samplePointPermille * kDefaultQuanta + 500) / 1000;  // sync + tseg1
  // At least one quantum must lie between the sync quantum and the sample point, and one after it.
  if (beforeSample < 2 || beforeSample > kDefaultQuanta - 1) return std::nullopt;
  const auto segment1 = static_cast<std::uint8_t>(beforeSample - 1);
  const auto phaseSeg2 = static_cast<std::uint8_t>(kDefaultQuanta - beforeSample);
  // At 500 permille, 8 quanta precede the sample: segment1 is 7 and phaseSeg2 8, so phaseSeg1 is
  // held to 7 and propagation becomes 0 instead of wrapping below it.
  const auto phaseSeg1 = std::min(phaseSeg2, segment1);
  return BitTiming{
      bitrate * kDefaultQuanta, 1, static_cast<std::uint8_t>(segment1 - phaseSeg1), phaseSeg1, phaseSeg2, 1};
}

std::string describeTiming(const BitTiming& timing) {
  // Truncated, not rounded: a sample after 13 of 16 quanta is 812 permille and reads 81.2 %.
  const std::uint32_t permille = timing.samplePointPermille();
  return format("sample point %u.%u %%, %u quanta (1 + %u + %u + %u), SJW %u", permille / 10, permille % 10,
                timing.quanta(), timing.propagation, timing.phaseSeg1, timing.phaseSeg2, timing.rjw);
}

double StationTiming::bitNs() const {
  return timing.quantumNs() * timing.quanta() / (1 + driftPpm * 1e-6);
}

double roundTripNs(const StationTiming& a, const StationTiming& b, double busLengthMetres) {
  return 2 * busLengthMetres * kSignalDelayNsPerMetre + double(a.loopDelay.count()) + double(b.loopDelay.count());
}

bool hearsInTime(const StationTiming& waiting, const StationTiming& other, double busLengthMetres) {
  // Uses the nominal sample point, without drift. With 1 Mbit/s, 87.5 % and two default
  // transceivers, 1 m gives 875 ns against 310 ns and passes; 100 m gives 1300 ns and fails.
  return waiting.timing.samplePointNs() > roundTripNs(waiting, other, busLengthMetres);
}

double mutualDeviation(const StationTiming& a, const StationTiming& b) {
  const double x = a.bitNs(), y = b.bitNs();
  // Dividing by the shorter bit makes the result the same in either order; bits of 2000 and 4000
  // ns give 1.
  return std::abs(x - y) / std::min(x, y);
}

double phaseSegmentTolerance(const BitTiming& receiver) {
  const double shorter = std::min(receiver.phaseSeg1, receiver.phaseSeg2);
  // The factor 2 of the classic formula cancels, as the whole mutual deviation is compared.
  // Segments of 2 and 2 in 16 quanta give 2 / 206, about 9709 ppm.
  return shorter / (13.0 * receiver.quanta() - receiver.phaseSeg2);
}

double jumpWidthTolerance(const BitTiming& receiver) {
  // SJW 1 with 16 quanta gives 1 / 160, or 6250 ppm, stricter than the phase condition for the
  // same default timing.
  return receiver.rjw / (10.0 * receiver.quanta());
}

bool inStep(const StationTiming& a, const StationTiming& b) {
  const double deviation = mutualDeviation(a, b);
  // Either station may be the receiver, so both timings must tolerate the deviation.
  for (const BitTiming* receiver : {&a.timing, &b.timing}) {
    if (deviation > phaseSegmentTolerance(*receiver) || deviation > jumpWidthTolerance(*receiver)) return false;
  }
  return true;
}

std::vector<std::string> pairProblems(const StationTiming& a, const std::string& aName, const StationTiming& b,
                                      const std::string& bName, double busLengthMetres) {
  std::vector<std::string> problems;
  const double roundTrip = roundTripNs(a, b, busLengthMetres);
  // Each direction is tested separately, since the stations may sample at different points
  // although the round trip is shared.
  for (const auto& [waiting, name, other, otherName] :
       {std::tuple{&a, &aName, &b, &bName}, std::tuple{&b, &bName, &a, &aName}}) {
    if (hearsInTime(*waiting, *other, busLengthMetres)) continue;
    problems.push_back(format("%s \u2194 %s: sample point %.0f ns before the %.0f ns round trip", name->c_str(),
                              otherName->c_str(), waiting->timing.samplePointNs(), roundTrip));
  }
  if (inStep(a, b)) return problems;
  const double deviation = mutualDeviation(a, b);
  if (a.timing.bitrate() != b.timing.bitrate()) {
    problems.push_back(
        format("%s \u2194 %s: %u and %u bit/s", aName.c_str(), bName.c_str(), a.timing.bitrate(), b.timing.bitrate()));
    // With different bit rates the ppm messages would only restate the same cause, so they are
    // left out.
    return problems;
  }
  for (const auto& [receiver, name] : {std::pair{&a.timing, &aName}, std::pair{&b.timing, &bName}}) {
    const double jump = jumpWidthTolerance(*receiver), phase = phaseSegmentTolerance(*receiver);
    if (deviation > jump)
      problems.push_back(
          format("%s \u2194 %s: oscillators %.0f ppm apart, past the %.0f ppm that SJW %u of %s "
                 "corrects (SJW / (20 NBT) each)",
                 aName.c_str(), bName.c_str(), perMillion(deviation), perMillion(jump), receiver->rjw, name->c_str()));
    if (deviation > phase)
      problems.push_back(
          format("%s \u2194 %s: oscillators %.0f ppm apart, past the %.0f ppm that the phase "
                 "segments of %s allow (min(PS1, PS2) / (2 (13 NBT - PS2)) each)",
                 aName.c_str(), bName.c_str(), perMillion(deviation), perMillion(phase), name->c_str()));
  }
  return problems;
}

namespace {

std::optional<SyncLoss> sampleFrame(const std::vector<bool>& stuffed, const StationTiming& transmitter,
                                    const StationTiming& receiver) {
  const std::vector<bool> bus = busBits(stuffed);
  const std::size_t crcEnd = stuffed.size(), ackSlot = crcEnd + 1;
  const double sentBit = transmitter.bitNs();
  const BitTiming& timing = receiver.timing;
  // The receiver's quantum as its drifting oscillator makes it, on the same time axis as sentBit.
  const double quantum = timing.quantumNs() / (1 + receiver.driftPpm * 1e-6);
  const double jump = timing.rjw * quantum;
  // The bus's value at `t`, and its first recessive-to-dominant edge in (from, to).
  const auto valueAt = [&](double t) {
    const auto k = static_cast<std::size_t>(t / sentBit);
    // Past the last bit the bus counts as idle, hence recessive.
    return k < bus.size() ? bus[k] : true;
  };
  const auto edgeIn = [&](double from, double to) -> std::optional<double> {
    // Starts at the first bit boundary after `from`, so k is at least 1 and bus[k - 1] exists. The
    // ACK slot is skipped because the receiver itself drives that edge.
    for (auto k = static_cast<std::size_t>(from / sentBit) + 1; k < bus.size() && k * sentBit < to; ++k) {
      if (k != ackSlot && bus[k - 1] && !bus[k]) return k * sentBit;
    }
    return std::nullopt;
  };

  std::vector<bool> sampled;
  std::vector<double> ends;
  double start = 0;  // hard-synchronised at SOF
  for (std::size_t j = 0; j < bus.size(); ++j) {
    double samplePoint = start + quantum * (1u + timing.propagation + timing.phaseSeg1);
    double end = samplePoint + quantum * timing.phaseSeg2;
    // It resynchronises on an edge after a recessive bit, not on its own acknowledgement: an edge before
    // the sample point comes late (the bit grows), one after it is the next bit's and comes early (the bit
    // shrinks), each by up to SJW.
    if (j > 0 && j != ackSlot && sampled.back()) {
      if (const auto late = edgeIn(start, samplePoint)) {
        // A late edge moves the sample point and the end together, which keeps phaseSeg2 whole.
        // With a jump of 62.5 ns, an edge 40 ns late shifts both by 40 ns, one 100 ns late by 62.5
        // ns.
        const double shift = std::min(*late - start, jump);
        samplePoint += shift;
        end += shift;
      }
    }
    // In the ACK slot the receiver reads its own dominant bit, whatever the transmitter's timing.
    const bool recessive = j == ackSlot ? false : valueAt(samplePoint);
    if (recessive && j + 1 != ackSlot) {
      // The bit ends at the early edge if that is within the jump width, otherwise one jump width
      // sooner.
      if (const auto early = edgeIn(samplePoint, end)) end = std::max(*early, end - jump);
    }
    sampled.push_back(recessive);
    ends.push_back(end);
    start = end;
  }

  int run = 0;
  for (std::size_t j = 0; j < crcEnd; ++j) {
    run = (j > 0 && sampled[j] == sampled[j - 1]) ? run + 1 : 1;
    // Stuffing allows at most five equal bits in a row, so a sixth is the error, and the flag
    // starts where that bit ends.
    if (run == 6) return SyncLoss{SyncError::stuff, ends[j]};
  }
  // No CRC is computed: any difference from the sent bits counts as a CRC error, whose flag starts
  // after the ACK delimiter.
  if (!std::equal(stuffed.begin(), stuffed.end(), sampled.begin())) return SyncLoss{SyncError::crc, ends[ackSlot + 1]};
  // A dominant last bit of EOF is no error for a receiver.
  for (std::size_t j = crcEnd; j + 1 < bus.size(); ++j) {
    if (j != ackSlot && sampled[j] != bus[j]) return SyncLoss{SyncError::form, ends[j]};
  }
  return std::nullopt;
}

}  // namespace

std::optional<SyncLoss> syncLoss(const std::vector<bool>& stuffed, const StationTiming& transmitter,
                                 const StationTiming& receiver) {
  // The bus asks again at every retry: a station at another bit rate retries for ever, and sampling its
  // frame anew each time costs more host time than the attempt takes on the wire at 1 Mbit/s in a
  // sanitized build, so a real-time bus would fall behind and never catch up.
  struct Sampled {
    std::vector<bool> stuffed;
    StationTiming transmitter, receiver;
    std::optional<SyncLoss> loss;
  };
  thread_local std::array<Sampled, 8> recent;
  thread_local std::size_t oldest = 0;
  for (const Sampled& entry : recent) {
    // The result depends on these three inputs alone, so a match on all of them may be reused; the
    // vector is compared last as the costliest.
    if (entry.transmitter == transmitter && entry.receiver == receiver && entry.stuffed == stuffed) return entry.loss;
  }
  Sampled& entry = recent[oldest];
  // Entries are replaced in turn, regardless of hits: the ninth distinct query overwrites the
  // first.
  oldest = (oldest + 1) % recent.size();
  entry = {stuffed, transmitter, receiver, sampleFrame(stuffed, transmitter, receiver)};
  return entry.loss;
}

std::uint32_t bitErrorAt(const std::vector<bool>& stuffed, const StationTiming& transmitter, double flagStartNs) {
  const std::vector<bool> bus = busBits(stuffed);
  const std::size_t ackSlot = stuffed.size() + 1;
  const double bit = transmitter.bitNs();
  const double samplePoint = transmitter.timing.samplePointNs() / (1 + transmitter.driftPpm * 1e-6);
  for (std::size_t k = 0; k < bus.size(); ++k) {
    // The ACK slot is passed over because a dominant level is expected there. At 1 Mbit/s and 87.5
    // %, a flag starting at 6900 ns misses bit 6, sampled at 6875 ns, and shows at bit 7 if that
    // is recessive.
    if (k * bit + samplePoint >= flagStartNs && bus[k] && k != ackSlot) return static_cast<std::uint32_t>(k);
  }
  // A flag that begins after the last sample point is put on the last bit of EOF.
  return static_cast<std::uint32_t>(bus.size() - 1);
}

}  // namespace can
