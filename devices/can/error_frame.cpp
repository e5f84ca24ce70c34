/*
 * Translates between a bus error report and the SocketCAN error-frame layout, in both directions.
 * The encoder collects class bits while it fills the data bytes and writes the identifier last,
 * because the counters can still add classes. The decoder recovers only the kind of error, relying
 * on the bytes that the encoder leaves zero.
 */
#include "error_frame.h"

namespace can {

namespace {

// linux/can/error.h
constexpr std::uint32_t kClassController = 0x004, kClassProtocol = 0x008, kClassAck = 0x020, kClassBusOff = 0x040,
                        kClassBusError = 0x080, kClassCounters = 0x200;
constexpr std::uint8_t kTxPassive = 0x20, kRxPassive = 0x10;
constexpr std::uint8_t kTypeBit = 0x01, kTypeForm = 0x02, kTypeStuff = 0x04;
constexpr std::uint8_t kLocationData = 0x0A, kLocationCrcSequence = 0x08, kLocationAck = 0x19;

}  // namespace

CanFrame socketCanErrorFrame(const ErrorFrameReport& report) {
  CanFrame frame;
  frame.extended = true;
  frame.length = 8;
  // An ACK error with a transmit count of 128 and a receive count of 0 ends up as 0x280 | 0x020 |
  // 0x004 = 0x2A4, with 0x20 in data[1].
  std::uint32_t classes = kClassBusError | kClassCounters;
  const ErrorCounters& counters = report.transmitter;
  switch (report.kind) {
    case ProtocolError::ack:
      classes |= kClassAck;
      frame.data[3] = kLocationAck;
      break;
    case ProtocolError::crc:
      classes |= kClassProtocol;
      frame.data[3] = kLocationCrcSequence;
      break;
    case ProtocolError::bit:
    case ProtocolError::stuff:
    case ProtocolError::form:
      classes |= kClassProtocol;
      frame.data[2] = report.kind == ProtocolError::bit     ? kTypeBit
                      : report.kind == ProtocolError::stuff ? kTypeStuff
                                                            : kTypeForm;
      if (report.inData) frame.data[3] = kLocationData;
      break;
  }
  if (counters.state() == ErrorState::busOff) classes |= kClassBusOff;
  if (counters.tec() >= ErrorCounters::kPassive) frame.data[1] |= kTxPassive;
  if (counters.rec() >= ErrorCounters::kPassive) frame.data[1] |= kRxPassive;
  if (frame.data[1]) classes |= kClassController;
  // The transmit count can pass 255 on entering bus-off; without the limit, 256 would be cut to 0.
  frame.data[6] = static_cast<std::uint8_t>(counters.tec() > 255 ? 255 : counters.tec());
  frame.data[7] = static_cast<std::uint8_t>(counters.rec());
  frame.id = kIdWordError | classes;
  return frame;
}

std::optional<ProtocolError> protocolErrorOf(const CanFrame& frame) {
  if ((frame.id & kIdWordError) == 0 || frame.length != kMaxDataLength) return std::nullopt;
  if (frame.id & kClassAck) return ProtocolError::ack;
  if ((frame.id & kClassProtocol) == 0) return std::nullopt;
  switch (frame.data[2]) {
    case kTypeBit:
      return ProtocolError::bit;
    case kTypeStuff:
      return ProtocolError::stuff;
    case kTypeForm:
      return ProtocolError::form;
    default:
      // A CRC error leaves data[2] at zero, so its location byte alone identifies it.
      return frame.data[3] == kLocationCrcSequence ? std::optional(ProtocolError::crc) : std::nullopt;
  }
}

}  // namespace can
