/*
 * Keeps a station's two error counts and derives its state from them on every call, so a changed
 * count takes effect at once; in bus-off the transmit count is frozen until enough recovery
 * sequences clear everything.
 */
#include "error_counters.h"

#include <algorithm>

namespace can {

const char* name(ErrorState state) {
  switch (state) {
    case ErrorState::active:
      return "error active";
    case ErrorState::passive:
      return "error passive";
    case ErrorState::busOff:
      return "bus-off";
  }
  return "?";
}

ErrorState ErrorCounters::state() const {
  // Strictly above 255: eight points on top of 248 give 256 and bus-off, while 255 is still
  // passive.
  if (tec_ > kBusOff) return ErrorState::busOff;
  if (tec_ >= kPassive || rec_ >= kPassive) return ErrorState::passive;
  return ErrorState::active;
}

void ErrorCounters::transmitError() {
  if (state() == ErrorState::busOff) return;
  tec_ += 8;
  recoverySequences_ = 0;
}

void ErrorCounters::receiveError(std::uint32_t amount) {
  // An 8-bit register: past error passive it has nothing more to say, and it stops at its top.
  if (state() == ErrorState::busOff) return;
  rec_ = std::min<std::uint32_t>(rec_ + amount, 255);
}

void ErrorCounters::transmitted() {
  if (tec_ > 0 && state() != ErrorState::busOff) --tec_;
}

void ErrorCounters::received() {
  if (rec_ >= kPassive) {
    rec_ = kReceivedPassive;
  } else if (rec_ > 0) {
    --rec_;
  }
}

bool ErrorCounters::recessiveSequence() {
  if (state() != ErrorState::busOff) return false;
  // The first 127 calls only count; the 128th resets the whole object.
  if (++recoverySequences_ < kRecoverySequences) return false;
  *this = ErrorCounters{};
  return true;
}

}  // namespace can
