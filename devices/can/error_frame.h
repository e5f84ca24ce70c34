// An error frame as a listen-only tap reports it, in SocketCAN's error-frame layout (linux/can/error.h):
// the error flag and the classes in the identifier, 8 data bytes with the controller state, the protocol
// error's type and location and the counters. The counters and state are the transmitter's, whose frame
// failed, after the error.
#pragma once

#include <cstdint>
#include <optional>

#include "can_frame.h"
#include "error_counters.h"
#include "frame_filter.h"

namespace can {

enum class ProtocolError { bit, stuff, crc, form, ack };

struct ErrorFrameReport {
  ProtocolError kind;
  bool inData;  // detected in the data field
  ErrorCounters transmitter;
};

// The identifier (error flag kIdWordError and classes) and the 8 data bytes; `extended` is set so that the frame's text
// carries all 8 hex digits of the identifier, as candump writes error frames.
CanFrame socketCanErrorFrame(const ErrorFrameReport& report);
// What set off an error frame of that layout; nullopt when the frame is not one.
std::optional<ProtocolError> protocolErrorOf(const CanFrame& frame);

}  // namespace can
