// What the timing display makes of a timing record: the fields, and the bit rate and sample point computed
// in 32-bit integers, truncated.
#include "bus_config.h"

#include <gtest/gtest.h>

#include <string>

#include "console.h"

namespace {

struct Shown {
  BOOL computed;
  std::string out;
};

Shown Show(const CAN_TIMING& timing) {
  ce::ConsoleCapture capture;
  const BOOL computed = PrintTiming(&timing);
  return {computed, capture.text()};
}

std::string Fields(const char* clock, const char* prescaler, const char* propagation, const char* phase1,
                   const char* phase2, const char* rjw) {
  return std::string("*****\r\nCurrent timing parameters are:\r\n") + " - Base clock  : " + clock + " Hz\r\n" +
         " - Prescaler   : " + prescaler + "\r\n" + " - Propagation : " + propagation + " quanta\r\n" +
         " - Phase seg 1 : " + phase1 + " quanta\r\n" + " - Phase seg 2 : " + phase2 + " quanta\r\n" +
         " - RJW         : " + rjw + " quanta\r\n";
}

TEST(TimingDisplay, ShowsTheFieldsThenTheBitRateAndSamplePoint) {
  struct Case {
    CAN_TIMING timing;
    std::string out;
  };
  const Case cases[] = {
      {{24000000, 3, 2, 7, 6, 1, 0},
       Fields("24000000", "3", "2", "7", "6", "1") + "Bitrate : 500000 bps, sample point is at 62 %\r\n"},
      {{66000000, 6, 1, 5, 2, 2, 0},
       Fields("66000000", "6", "1", "5", "2", "2") + "Bitrate : 1222222 bps, sample point is at 77 %\r\n"},
      // Unsigned all through: a clock above 2^31 Hz prints as a negative %d but divides as unsigned.
      {{4000000000u, 256, 255, 255, 255, 4, 0},
       Fields("-294967296", "256", "255", "255", "255", "4") + "Bitrate : 20398 bps, sample point is at 66 %\r\n"},
  };
  for (const Case& c : cases) {
    const Shown shown = Show(c.timing);
    EXPECT_EQ(shown.out, c.out);
    EXPECT_TRUE(shown.computed);
  }
}

TEST(TimingDisplay, PrescalerZeroShowsTheFieldsAndSaysTheBitRateCannotBeComputed) {
  const Shown shown = Show({24000000, 0, 2, 7, 6, 1, 0});
  EXPECT_EQ(shown.out,
            Fields("24000000", "0", "2", "7", "6", "1") + "Bitrate : cannot be computed with prescaler 0\r\n");
  EXPECT_FALSE(shown.computed);
}

}  // namespace
