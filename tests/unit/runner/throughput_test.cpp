// The throughput tests' cases on the virtual clock, and a transmit test too short to send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "board_thread.h"
#include "console.h"
#include "console_lines.h"
#include "talven_board.h"
#include "test_runner.h"
#include "throughput_sides.h"

namespace runner_test {
namespace {

using namespace std::chrono_literals;
using can_board::Station;
using can_board::TalvenBoard;
using ::testing::ElementsAreArray;

INSTANTIATE_TEST_SUITE_P(Streams, ReceiveSide, ::testing::ValuesIn(ReceiveCases()),
                         [](const auto& info) { return CaseName(info); });
INSTANTIATE_TEST_SUITE_P(Streams, TransmitSide, ::testing::ValuesIn(TransmitCases()),
                         [](const auto& info) { return CaseName(info); });

// The start pause takes up a duration this short: no frame goes out, and the test has not passed.
TEST(TransmitSideTooShort, FailsWhenNoFrameWasWritten) {
  for (const DWORD duration : {1u, 100u}) {
    SCOPED_TRACE(duration);
    TalvenBoard board;
    board.Activate();
    Station station(board);
    auto peer = testsupport::BoardThread([&] {
      EXPECT_TRUE(station.Receive());  // the command frame
      return station.ReceiveUntilSilent(300ms);
    });
    ce::ConsoleCapture capture;
    const int result = RunTest(1, duration, 500000);
    EXPECT_TRUE(peer.get().empty());
    EXPECT_EQ(result, 0);
    EXPECT_THAT(
        TestLines(capture.text()),
        ElementsAreArray(Then(Exactly({"TestTXThroughput: No frame written in " + std::to_string(duration) + " msecs"}),
                              Result(1, false))));
  }
}

}  // namespace
}  // namespace runner_test
