// The bus's busy time, over its whole time and its last second.
#include "busy_time.h"

#include <gtest/gtest.h>

namespace can {
namespace {

using namespace std::chrono_literals;
using ce::clock::TimePoint;

TimePoint at(std::chrono::nanoseconds t) {
  return TimePoint(t);
}

TEST(BusyTime, CountsWhatWasOnTheWireAndWhatIsOnItNow) {
  const struct {
    std::vector<BusySpans> added;  // each added at its end
    std::vector<BusySpans> ongoing;
    std::chrono::nanoseconds now;
    std::chrono::nanoseconds total, lastSecond;
    const char* what;
  } cases[] = {
      {{}, {}, 5s, 0s, 0s, "an idle bus"},
      {{{at(1s), 224us}}, {}, 5s, 224us, 0s, "a frame more than a second ago"},
      {{{at(1s), 224us}, {at(1s + 224us), 100us}}, {}, 1500ms, 324us, 324us, "back to back"},
      {{{at(1s), 224us}}, {}, 2s + 100us, 224us, 124us, "a frame that the window cuts"},
      {{}, {{at(2s), 224us}}, 2s + 100us, 100us, 100us, "a frame on the wire, so far"},
      {{{at(0s), 100us, 10, 1ms}}, {}, 5500us, 600us, 600us, "a run of attempts, the sixth under way"},
      {{{at(0s), 100us, 10, 1ms}}, {}, 20s, 1ms, 0s, "a run, long over"},
      {{{at(0s), 100us, 3000, 1ms}}, {}, 3s, 300ms, 100ms, "a run of which the last second sees a third"},
      {{{at(0s), 200us, 1, 0s}, {at(1s), 100us, 5, 200us}},
       {{at(3s), 1s}},
       3500ms,
       500700us,
       500ms,
       "finished spans and a shorted line"},
  };
  for (const auto& c : cases) {
    BusyTime busy(at(0s));
    for (const BusySpans& spans : c.added) busy.add(spans, spans.end());
    const BusyTime::Figures figures = busy.figures(at(c.now), c.ongoing);
    EXPECT_EQ(figures.total, c.total) << c.what;
    EXPECT_EQ(figures.lastWindow, c.lastSecond) << c.what;
  }
}

// A full bus for a long time keeps one span, and what left the window still counts in the total.
TEST(BusyTime, AFullBusKeepsItsTotalAcrossManySeconds) {
  BusyTime busy(at(0s));
  TimePoint t = at(0s);
  for (int i = 0; i < 100000; ++i) {
    const auto length = i % 2 ? 224us : 130us;
    busy.add({t, length}, t + length);
    t += length;
  }
  const auto figures = busy.figures(t, {});
  EXPECT_EQ(figures.total, 50000 * 354us);
  EXPECT_EQ(figures.lastWindow, 1s);
}

}  // namespace
}  // namespace can
