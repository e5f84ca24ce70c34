/*
 * Replays short scripts of bus events on fresh ErrorCounters and compares the transmit count, the
 * receive count and the state that result. A script is a list of callables that take the counters
 * by reference, so single and repeated events mix in one table row. The rows stop just short of a
 * threshold, on it, or well past it, because the state must change at exactly that event.
 */
#include "error_counters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace can {
namespace {

// The arithmetic of fault confinement, one rule or its edge per case.
TEST(ErrorCounters, FollowTheFaultConfinementRules) {
  using Step = std::function<void(ErrorCounters&)>;
  // Folds n calls of a step into one step. Both are captured by copy, so the result outlives the
  // temporaries it was built from.
  const auto times = [](int n, Step step) {
    return [n, step](ErrorCounters& c) {
      for (int i = 0; i < n; ++i) step(c);
    };
  };
  const Step transmitError = [](ErrorCounters& c) { c.transmitError(); };
  const Step transmitted = [](ErrorCounters& c) { c.transmitted(); };
  const Step received = [](ErrorCounters& c) { c.received(); };
  const Step recessive = [](ErrorCounters& c) { c.recessiveSequence(); };
  // The caller chooses the amount, since receive errors weigh 1 or 8: sixteen of 8 make 128.
  const auto receiveError = [](std::uint32_t n) { return [n](ErrorCounters& c) { c.receiveError(n); }; };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::uint32_t tec, rec;
    ErrorState state;
  };
  // A transmit error adds 8 and a success takes 1 away, so 16 errors give 128 and one success then
  // gives 127, active again. Receiving differs: a success from 128 sets 119, not 127, and 40
  // errors of 8 stop at 255 instead of reaching 320.
  const Case cases[] = {
      {"fresh", {}, 0, 0, ErrorState::active},
      {"15 transmit errors: still active", {times(15, transmitError)}, 120, 0, ErrorState::active},
      {"16: passive at 128", {times(16, transmitError)}, 128, 0, ErrorState::passive},
      {"then one success: active at 127", {times(16, transmitError), transmitted}, 127, 0, ErrorState::active},
      {"success at 0 stays 0", {transmitted}, 0, 0, ErrorState::active},
      {"32 transmit errors: 256 is bus-off", {times(32, transmitError)}, 256, 0, ErrorState::busOff},
      {"31: 248 is passive", {times(31, transmitError)}, 248, 0, ErrorState::passive},
      {"bus-off counts nothing more",
       {times(32, transmitError), transmitError, transmitted},
       256,
       0,
       ErrorState::busOff},
      {"127 recessive sequences: still bus-off",
       {times(32, transmitError), times(127, recessive)},
       256,
       0,
       ErrorState::busOff},
      {"128: active with both counters 0",
       {times(32, transmitError), receiveError(1), times(128, recessive)},
       0,
       0,
       ErrorState::active},
      {"recessive sequences do nothing while not bus-off",
       {times(3, transmitError), times(200, recessive)},
       24,
       0,
       ErrorState::active},
      {"receive errors +1 and +8", {receiveError(1), receiveError(8)}, 0, 9, ErrorState::active},
      {"receive count 128 is passive", {times(16, receiveError(8))}, 0, 128, ErrorState::passive},
      {"a success from 128 sets 119", {times(16, receiveError(8)), received}, 0, 119, ErrorState::active},
      {"a success from 127 is 126", {times(127, receiveError(1)), received}, 0, 126, ErrorState::active},
      {"a success at 0 stays 0", {received}, 0, 0, ErrorState::active},
      {"the receive count stops at 255", {times(40, receiveError(8))}, 0, 255, ErrorState::passive},
      {"receive errors never make bus-off",
       {times(40, receiveError(8)), times(15, transmitError)},
       120,
       255,
       ErrorState::passive},
  };
  for (const auto& c : cases) {
    // New counters for each row, so rows can be added or reordered freely.
    ErrorCounters counters;
    for (const auto& step : c.steps) step(counters);
    EXPECT_EQ(counters.tec(), c.tec) << c.what;
    EXPECT_EQ(counters.rec(), c.rec) << c.what;
    EXPECT_EQ(counters.state(), c.state) << c.what;
  }
}

}  // namespace
}  // namespace can
