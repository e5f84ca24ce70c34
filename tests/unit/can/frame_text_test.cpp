// The candump notation of frames and the candump log line, both ways.
#include "frame_text.h"

#include <gtest/gtest.h>

#include "heard_frames.h"

namespace can {
namespace {

using testing::dataFrame;
using testing::remoteFrame;

// The number of digits, not the value, decides the kind of identifier: 00000033 is extended
// although 0x33 would fit in 11 bits. Dots between bytes are optional, hex digits and the R may be
// in either case, and R without a digit means length 0.
TEST(FrameText, ParsesWhatCansendTakes) {
  const struct {
    const char* text;
    CanFrame frame;
  } cases[] = {
      {"123#1122", dataFrame(0x123, {0x11, 0x22})},
      {"123#11.22.33", dataFrame(0x123, {0x11, 0x22, 0x33})},
      {"7ff#aAbB", dataFrame(0x7FF, {0xAA, 0xBB})},
      {"000#", dataFrame(0, {})},
      {"12345678#", dataFrame(0x12345678, {}, true)},
      {"1FFFFFFF#0001020304050607", dataFrame(0x1FFFFFFF, {0, 1, 2, 3, 4, 5, 6, 7}, true)},
      {"00000033#DEAD", dataFrame(0x33, {0xDE, 0xAD}, true)},
      {"123#R", remoteFrame(0x123, 0)},
      {"123#r4", remoteFrame(0x123, 4)},
      {"1DE6C47B#R8", remoteFrame(0x1DE6C47B, 8, true)},
  };
  for (const auto& c : cases) {
    std::string error;
    // A refused text gives an empty optional, which equals no frame, so the row fails and prints
    // the parser's reason.
    EXPECT_EQ(parseFrame(c.text, error), c.frame) << c.text << ": " << error;
  }
}

// Digit count and range are separate refusals: 800 has the three digits of a standard identifier,
// but 0x800 needs 12 bits, and 20000000 has eight digits but needs 30. Data fails on an odd digit,
// as in 112, or on a ninth byte.
TEST(FrameText, RefusesWhatIsNotAFrameAndSaysWhy) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1231122", "'1231122' is not ID#DATA"},
      {"#11", "identifier '': 3 hex digits for a standard one, 8 for an extended one"},
      {"12#11", "identifier '12': 3 hex digits for a standard one, 8 for an extended one"},
      {"1234#11", "identifier '1234': 3 hex digits for a standard one, 8 for an extended one"},
      {"12G#11", "identifier '12G': 3 hex digits for a standard one, 8 for an extended one"},
      {"800#", "identifier 800 does not fit in 11 bits"},
      {"20000000#", "identifier 20000000 does not fit in 29 bits"},
      {"123#R9", "a remote frame takes a length of 0 to 8 after R, not '9'"},
      {"123#R12", "a remote frame takes a length of 0 to 8 after R, not '12'"},
      {"123#112", "data '112': up to 8 bytes, two hex digits each"},
      {"123#000102030405060708", "data '000102030405060708': up to 8 bytes, two hex digits each"},
      {"123#1G", "data '1G': up to 8 bytes, two hex digits each"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(parseFrame(c.text, error), std::nullopt) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// Identifiers are padded with zeros to 3 or 8 digits, because the parser tells the kinds apart by
// that width. Printed as 33#, the extended 0x33 could not be read back.
TEST(FrameText, FormatsAsCandumpPrintsAndReadsBack) {
  const struct {
    CanFrame frame;
    const char* text;
  } cases[] = {
      {dataFrame(0x2AA, {3, 8, 10}), "2AA#03080A"},
      {dataFrame(0x5, {0, 1, 2, 3, 4, 5, 6, 7}), "005#0001020304050607"},
      {dataFrame(0x33, {}, true), "00000033#"},
      {dataFrame(0x1DE6C47B, {0xDE, 0xAD}, true), "1DE6C47B#DEAD"},
      {remoteFrame(0x7FF, 0), "7FF#R"},
      {remoteFrame(0x123, 4), "123#R4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFrame(c.frame), c.text);
    std::string error;
    // The round trip catches a formatter and a parser that disagree.
    EXPECT_EQ(parseFrame(formatFrame(c.frame), error), c.frame) << c.text;
  }
}

TEST(FrameText, LogLinesCarryTheTimeToTheMicrosecond) {
  // The count of microseconds splits into seconds and a six-digit fraction, 1436509052 and 249713.
  // The fraction keeps its leading zeros, so 7 prints as 0.000007.
  const LogLine line{std::chrono::microseconds(1436509052249713), "can0", dataFrame(0x2AA, {3, 8, 10})};
  EXPECT_EQ(formatLogLine(line), "(1436509052.249713) can0 2AA#03080A");
  EXPECT_EQ(formatLogLine({std::chrono::microseconds(7), "can0", remoteFrame(0x123, 4)}), "(0.000007) can0 123#R4");
  std::string error;
  EXPECT_EQ(parseLogLine("(1436509052.249713) can0 2AA#03080A", error), line) << error;
  // A trailing R or T is accepted but leaves no trace: the result equals the line without it.
  EXPECT_EQ(parseLogLine("(1436509052.249713) can0 2AA#03080A R", error), line) << error;
  EXPECT_EQ(parseLogLine("(1436509052.249713) can0 2AA#03080A T", error), line) << error;
  // Each text breaks the line in one place: a missing parenthesis, space or interface name, a
  // fraction of five digits, a stray letter in the time, an odd number of data digits, an unknown
  // trailing letter, or two spaces before the R.
  for (const char* text :
       {"1436509052.249713 can0 2AA#03080A", "(1436509052.24971) can0 2AA#03080A", "(1436509052.249713)can0 2AA#03080A",
        "(14365090x2.249713) can0 2AA#03080A", "(1436509052.249713) 2AA#03080A", "(1436509052.249713) can0 2AA#0308A",
        "(1436509052.249713) can0 2AA#03080A X", "(1436509052.249713) can0 2AA#03080A  R"}) {
    EXPECT_EQ(parseLogLine(text, error), std::nullopt) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace can
