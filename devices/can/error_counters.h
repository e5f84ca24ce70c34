// A station's fault confinement (ISO 11898-1): its transmit and receive error counters and the state that
// follows from them. The bus decides which rule an event falls under (it knows what each station saw on
// the wire); the counters only keep the arithmetic of the rules in one place.
#pragma once

#include <cstdint>

namespace can {

enum class ErrorState { active, passive, busOff };

const char* name(ErrorState state);

class ErrorCounters {
 public:
  // A station is error passive from this count of either counter on, bus-off past kBusOff transmit errors.
  static constexpr std::uint32_t kPassive = 128;
  static constexpr std::uint32_t kBusOff = 255;
  // Bus-off ends after this many sequences of 11 recessive bits.
  static constexpr std::uint32_t kRecoverySequences = 128;

  ErrorState state() const;
  std::uint32_t tec() const { return tec_; }
  std::uint32_t rec() const { return rec_; }

  // A transmitter sent an error flag (+8); the bus leaves out the standard's exceptions, such as an
  // error-passive transmitter's ACK error with no dominant bit in its passive flag.
  void transmitError();
  // A receiver detected an error (+1), or saw a dominant bit first after its own error flag (+8).
  void receiveError(std::uint32_t amount);
  // A frame it sent got through (-1).
  void transmitted();
  // A frame it received got through: -1, or back to kReceivedPassive from an error-passive count.
  void received();
  // One sequence of 11 recessive bits seen while bus-off; true when it ends bus-off (both counters 0).
  bool recessiveSequence();

  // What received() sets a receive count above 127 to: the standard allows 119 to 127.
  static constexpr std::uint32_t kReceivedPassive = 119;

 private:
  std::uint32_t tec_ = 0;
  std::uint32_t rec_ = 0;
  std::uint32_t recoverySequences_ = 0;
};

}  // namespace can
