// A throughput test of each bit rate in real time, so that the console's runs stay covered on the host's
// clock as well as on the virtual one.
#include <gtest/gtest.h>

#include "throughput_sides.h"

namespace runner_test {
namespace {

INSTANTIATE_TEST_SUITE_P(RealTime, ReceiveSide,
                         ::testing::Values(ReceiveInRealTime("a_gap"), ReceiveInRealTime("255_then_0_is_no_jump")),
                         [](const auto& info) { return CaseName(info); });
INSTANTIATE_TEST_SUITE_P(RealTime, TransmitSide, ::testing::Values(TransmitInRealTime("standard")),
                         [](const auto& info) { return CaseName(info); });

}  // namespace
}  // namespace runner_test
