// Error frames in SocketCAN's layout, as a tap shows them and a station reads them back.
#include "error_frame.h"

#include <gtest/gtest.h>

#include "heard_frames.h"

namespace can {
namespace {

ErrorCounters afterTransmitErrors(int errors) {
  ErrorCounters counters;
  for (int i = 0; i < errors; ++i) counters.transmitError();
  return counters;
}

// Each kind lands in its class and type bytes, with the transmitter's state and counters, and reads back
// as the kind it was.
TEST(ErrorFrame, CarriesItsKindAndTheTransmittersCountersInSocketCanLayout) {
  struct Case {
    ErrorFrameReport report;
    std::uint32_t id;
    std::array<std::uint8_t, 8> data;
  };
  const Case cases[] = {
      {{ProtocolError::bit, true, afterTransmitErrors(1)}, 0x20000288, {0, 0, 0x01, 0x0A, 0, 0, 8, 0}},
      {{ProtocolError::stuff, false, {}}, 0x20000288, {0, 0, 0x04, 0, 0, 0, 0, 0}},
      {{ProtocolError::form, false, {}}, 0x20000288, {0, 0, 0x02, 0, 0, 0, 0, 0}},
      {{ProtocolError::crc, false, {}}, 0x20000288, {0, 0, 0, 0x08, 0, 0, 0, 0}},
      {{ProtocolError::ack, false, afterTransmitErrors(16)}, 0x200002A4, {0, 0x20, 0, 0x19, 0, 0, 128, 0}},
      {{ProtocolError::bit, false, afterTransmitErrors(32)}, 0x200002CC, {0, 0x20, 0x01, 0, 0, 0, 255, 0}},
  };
  for (const auto& c : cases) {
    const CanFrame frame = socketCanErrorFrame(c.report);
    SCOPED_TRACE(c.id);
    EXPECT_EQ(frame.id, c.id);
    EXPECT_EQ(frame.length, 8);
    EXPECT_EQ(frame.data, c.data);
    EXPECT_EQ(protocolErrorOf(frame), c.report.kind);
  }
}

TEST(ErrorFrame, AFrameWithoutTheErrorFlagIsNone) {
  EXPECT_EQ(protocolErrorOf(testing::dataFrame(0x288, {0, 0, 1, 0, 0, 0, 0, 0})), std::nullopt);
  CanFrame controllerOnly = socketCanErrorFrame({ProtocolError::bit, false, {}});
  controllerOnly.id = kIdWordError | 0x004;
  EXPECT_EQ(protocolErrorOf(controllerOnly), std::nullopt);
}

}  // namespace
}  // namespace can
