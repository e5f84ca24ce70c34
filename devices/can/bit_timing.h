// What decides whether two stations can talk: each one's bit timing, its oscillator's deviation and its
// transceiver, and the length of the bus between them. The checks of a pair are the standard's conditions;
// a receiver's sampling of one frame (syncLoss) is what the bus asks when a pair fails one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace can {

// A bit lasts 1 + propagation + phaseSeg1 + phaseSeg2 quanta of `prescaler` clock periods; the bit is
// sampled at the end of phaseSeg1, and a resynchronisation moves it by up to rjw quanta (the SJW).
struct BitTiming {
  std::uint32_t baseClock = 0;
  std::uint16_t prescaler = 0;
  std::uint8_t propagation = 0;
  std::uint8_t phaseSeg1 = 0;
  std::uint8_t phaseSeg2 = 0;
  std::uint8_t rjw = 0;

  std::uint32_t quanta() const { return 1u + propagation + phaseSeg1 + phaseSeg2; }
  std::uint32_t bitrate() const { return baseClock / (prescaler * quanta()); }
  // A quantum and the time from the start of a bit to its sample point, in nanoseconds.
  double quantumNs() const { return 1e9 * prescaler / baseClock; }
  double samplePointNs() const { return quantumNs() * (1u + propagation + phaseSeg1); }
  // In tenths of a percent of the bit.
  std::uint32_t samplePointPermille() const { return 1000 * (1u + propagation + phaseSeg1) / quanta(); }
  bool operator==(const BitTiming&) const = default;
};

// The timing of a station that is given only a bit rate: 16 quanta of bitrate x 16 Hz, sampled at
// `samplePointPermille` (87.5 % unless said) rounded to a quantum, the phase segments equal where the
// sample point leaves room, SJW 1. Nullopt when the sample point leaves no quantum for a phase segment
// (below 12.5 % or above 93.8 %).
inline constexpr std::uint32_t kDefaultSamplePointPermille = 875;
std::optional<BitTiming> defaultTiming(std::uint32_t bitrate, std::uint32_t samplePointPermille);
// "sample point 87.5 %, 16 quanta (1 + 11 + 2 + 2), SJW 1"
std::string describeTiming(const BitTiming& timing);

// The bus: its length and the signal's delay along it. Every pair of stations counts as the whole length
// apart (the worst case, one at each end).
inline constexpr double kSignalDelayNsPerMetre = 5;
inline constexpr double kDefaultBusLengthMetres = 1;
// A transceiver's loop delay (transmitter to bus and back to the receiver).
inline constexpr std::chrono::nanoseconds kDefaultLoopDelay{150};

// A station as the physics sees it.
struct StationTiming {
  BitTiming timing;
  std::int32_t driftPpm = 0;  // its oscillator's deviation: positive runs fast, its bits are shorter
  std::chrono::nanoseconds loopDelay = kDefaultLoopDelay;

  // Its bit as its oscillator makes it, in nanoseconds.
  double bitNs() const;

  bool operator==(const StationTiming&) const = default;
};

// The round trip between two stations: twice the bus delay and both transceivers' loop delays.
double roundTripNs(const StationTiming& a, const StationTiming& b, double busLengthMetres);

// Whether `waiting` samples a bit that `other` drives (an acknowledgement, an arbitration bit) after it
// arrives: its sample point lies past the round trip.
bool hearsInTime(const StationTiming& waiting, const StationTiming& other, double busLengthMetres);

// The mutual deviation of two stations' bits (0.01: one bit 1 % longer), and what `receiver` tolerates
// by the two classic conditions: twice min(PS1, PS2) / (2 (13 NBT - PS2)) and twice SJW / (20 NBT), each
// oscillator being allowed half of the mutual deviation.
double mutualDeviation(const StationTiming& a, const StationTiming& b);
double phaseSegmentTolerance(const BitTiming& receiver);
double jumpWidthTolerance(const BitTiming& receiver);

// The conditions that `a` and `b` fail together, as `boardsim status` says them (empty: they work);
// `a` and `b` name the stations in the text.
std::vector<std::string> pairProblems(const StationTiming& a, const std::string& aName, const StationTiming& b,
                                      const std::string& bName, double busLengthMetres);
// Whether the oscillator conditions hold both ways (the bit rates are one case of them).
bool inStep(const StationTiming& a, const StationTiming& b);

// What a receiver that lost synchronisation with a frame detects, and when its error flag starts.
enum class SyncError { stuff, crc, form };
struct SyncLoss {
  SyncError error;
  double flagStartNs;  // from the frame's SOF, on the receiver's clock
};
// `receiver` samples the frame whose bits from SOF to the end of the CRC are `stuffed` (false: dominant),
// hard-synchronised at SOF and resynchronised at each recessive-to-dominant edge by up to its SJW, through
// the CRC delimiter, its own acknowledgement, the ACK delimiter and EOF. Nullopt when it reads every bit
// as sent.
std::optional<SyncLoss> syncLoss(const std::vector<bool>& stuffed, const StationTiming& transmitter,
                                 const StationTiming& receiver);
// The bit (from SOF) where the transmitter, sending `stuffed` and the fields after it, first reads a
// dominant flag that began at `flagStartNs` over a recessive bit of its own: its bit error.
std::uint32_t bitErrorAt(const std::vector<bool>& stuffed, const StationTiming& transmitter, double flagStartNs);

}  // namespace can
