// The console's halves of the throughput tests, run through RunTest against a station on the board's bus
// that plays the peer by script: runner_tests runs every case on the virtual clock, runner_realtime_tests
// one per bit rate in real time.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "can_frame.h"
#include "console_lines.h"
#include "stream_frames.h"
#include "talven_board.h"
#include "test_board.h"

namespace runner_test {

struct ReceiveCase {
  const char* what;
  signed char testId;
  DWORD bitrate;
  std::vector<can::CanFrame> frames;
  std::chrono::milliseconds gap;
  LineMatchers lines;  // after "Set bitrate ... for test", before the result
  bool passed;
  testsupport::BoardTime time = testsupport::BoardTime::virtualClock;
};

struct TransmitCase {
  signed char testId;
  std::uint32_t id;
  bool extended;
  testsupport::BoardTime time = testsupport::BoardTime::virtualClock;
};

void PrintTo(const ReceiveCase& c, std::ostream* out);
void PrintTo(const TransmitCase& c, std::ostream* out);

// Every case, on the virtual clock.
std::vector<ReceiveCase> ReceiveCases();
std::vector<TransmitCase> TransmitCases();

// The case named `what` (a receive case's name, a transmit case's "standard" or "extended"), in real time.
ReceiveCase ReceiveInRealTime(const std::string& what);
TransmitCase TransmitInRealTime(const std::string& what);

std::string CaseName(const ::testing::TestParamInfo<ReceiveCase>& info);
std::string CaseName(const ::testing::TestParamInfo<TransmitCase>& info);

class ReceiveSide : public ::testing::TestWithParam<ReceiveCase> {
 protected:
  can_board::TalvenBoard board{nullptr, GetParam().time};
};

class TransmitSide : public ::testing::TestWithParam<TransmitCase> {
 protected:
  can_board::TalvenBoard board{nullptr, GetParam().time};
};

}  // namespace runner_test
