/*
 * Checks pure calculations on CAN frames, with no bus, clock or thread: length on the wire, time
 * at a bit rate, arbitration order and validity. Most tests walk a table of cases whose expected
 * values are written in as constants, so an error in the code under test cannot move the
 * expectation along with it. The eight-zero-byte frame of 124 bits from the length table is the
 * basis of the timing cases.
 */
#include "can_frame.h"

#include <gtest/gtest.h>

#include <cmath>

#include "heard_frames.h"

namespace can {
namespace {

using testing::dataFrame;
using testing::remoteFrame;

struct LengthCase {
  const char* what;
  CanFrame frame;
  std::uint32_t bits;
};

// Worked out bit by bit (frame built, CRC-15 divided out, stuff bits inserted), intermission included.
// Without stuffing a standard frame is 47 + 8 x bytes bits, an extended one 67 + 8 x bytes.
TEST(FrameBits, MatchesHandWorkedFrames) {
  // The excess over the unstuffed length is the number of stuff bits. Eight zero bytes in a
  // standard frame give 47 + 64 = 111, so 124 means 13 of them. A remote frame's announced length
  // adds no data bits: the one announcing 4 bytes stays at 47.
  const LengthCase cases[] = {
      {"the throughput frame, 8 zero bytes", dataFrame(0x5B7, {0, 0, 0, 0, 0, 0, 0, 0}), 124},
      {"standard, no data, all-zero identifier", dataFrame(0x000, {}), 53},
      {"standard remote, all-one identifier", remoteFrame(0x7FF, 0), 50},
      {"standard remote announcing 4 bytes, unstuffed", remoteFrame(0x123, 4), 47},
      {"standard, 8 bytes 0xFF", dataFrame(0x7FF, {255, 255, 255, 255, 255, 255, 255, 255}), 126},
      {"standard, 8 bytes 0x55", dataFrame(0x555, {85, 85, 85, 85, 85, 85, 85, 85}), 112},
      {"the command frame", dataFrame(0x2AA, {3, 8, 10}), 74},
      {"extended, 8 zero bytes", dataFrame(0x1DE6C47B, {0, 0, 0, 0, 0, 0, 0, 0}, true), 146},
      {"extended, no data, all-zero identifier", dataFrame(0, {}, true), 74},
      {"extended remote announcing 8 bytes", remoteFrame(0x1FFFFFFF, 8, true), 74},
      {"extended, 8 bytes 0xAA, unstuffed", dataFrame(0x15555555, {170, 170, 170, 170, 170, 170, 170, 170}, true), 131},
  };
  for (const auto& c : cases) EXPECT_EQ(frameBits(c.frame), c.bits) << c.what;
}

// A frame holds the bus for its bits, intermission included, to the nearest nanosecond.
TEST(WireTime, IsTheFramesBitsAtTheBitRateRounded) {
  // The inexact cases lie on both sides of a half nanosecond, so neither plain truncation nor
  // rounding up passes them all: 124 bits at 9 bit/s must go up, at 7 bit/s down.
  const struct {
    const char* what;
    std::uint32_t bitrate;
    std::chrono::nanoseconds expected;
  } cases[] = {
      {"1 Mbit/s: a microsecond a bit", 1000000, std::chrono::nanoseconds(124'000)},
      {"500 kbit/s", 500000, std::chrono::nanoseconds(248'000)},
      {"333333 bit/s: 372000.372 ns, down", 333333, std::chrono::nanoseconds(372'000)},
      {"3 bit/s: 41333333333.3 ns, down", 3, std::chrono::nanoseconds(41'333'333'333)},
      {"7 bit/s: 17714285714.29 ns, down", 7, std::chrono::nanoseconds(17'714'285'714)},
      {"9 bit/s: 13777777777.8 ns, up", 9, std::chrono::nanoseconds(13'777'777'778)},
  };
  const CanFrame throughput = dataFrame(0x5B7, {0, 0, 0, 0, 0, 0, 0, 0});  // 124 bits
  for (const auto& c : cases) EXPECT_EQ(wireTime(throughput, c.bitrate), c.expected) << c.what;
  // Without the intermission 121 of the 124 bits remain, which is when a receiver has the whole
  // frame.
  EXPECT_EQ(bitsTime(124 - kIntermissionBits, 1000000), std::chrono::nanoseconds(121'000)) << "to the end of EOF";
}

// The throughput stream: 8 bytes, a sequence number then seven zeros. Its average length sets the
// limits that the throughput tests are measured against.
TEST(FrameBits, ThroughputStreamAveragesOverSequenceNumbers) {
  struct StreamCase {
    std::uint32_t id;
    bool extended;
    // Given to two decimals, hence the tolerance of 0.005 below.
    double averageBits;
    long framesPerSecond;  // at 1 Mbit/s
    long bytesPerSecond;
  };
  const StreamCase cases[] = {{0x5B7, false, 122.93, 8135, 65080}, {0x1DE6C47B, true, 142.94, 6996, 55967}};
  for (const auto& c : cases) {
    double total = 0;
    // Covers each value of the sequence byte once, since stuffing and CRC, and so the length, vary
    // with it.
    for (int sequence = 0; sequence < 256; ++sequence) {
      total += frameBits(dataFrame(c.id, {static_cast<std::uint8_t>(sequence), 0, 0, 0, 0, 0, 0, 0}, c.extended));
    }
    const double average = total / 256;
    EXPECT_NEAR(average, c.averageBits, 0.005) << std::hex << c.id;
    EXPECT_EQ(std::lround(1e6 / average), c.framesPerSecond) << std::hex << c.id;
    // Taken from the unrounded average, not as 8 times the rounded frame rate: for the extended
    // stream that would give 8 x 6996 = 55968 instead of 55967.
    EXPECT_EQ(std::lround(8e6 / average), c.bytesPerSecond) << std::hex << c.id;
  }
}

TEST(ArbitrationKey, LowerFieldWins) {
  struct Case {
    const char* what;
    CanFrame winner;
    CanFrame loser;
  };
  // Shifting by 18 puts an 11-bit base into the top of a 29-bit identifier, so both formats
  // compete on the same leading bits. With equal bases the standard frame wins, even as a remote
  // frame; 0x122 with all 18 extension bits set still beats standard 0x123.
  const Case cases[] = {
      {"lower identifier", dataFrame(0x100, {}), dataFrame(0x101, {})},
      {"identifier before data", dataFrame(0x100, {255}), dataFrame(0x200, {})},
      {"standard before extended of the same base", dataFrame(0x123, {}), dataFrame(0x123u << 18, {}, true)},
      {"standard remote before extended of the same base", remoteFrame(0x123, 0), dataFrame(0x123u << 18, {}, true)},
      {"extended with a lower base before standard", dataFrame(0x122u << 18 | 0x3FFFF, {}, true), dataFrame(0x123, {})},
      {"data before remote, standard", dataFrame(0x55, {}), remoteFrame(0x55, 0)},
      {"data before remote, extended", dataFrame(0x55, {}, true), remoteFrame(0x55, 0, true)},
      {"lower extension", dataFrame(0x1000, {}, true), dataFrame(0x1001, {}, true)},
  };
  for (const auto& c : cases) EXPECT_LT(arbitrationKey(c.winner), arbitrationKey(c.loser)) << c.what;
}

// Each limit is tested at its last valid value and the one after it.
TEST(FrameValidity, IdentifierFitsItsFormatAndLengthIsAtMostEight) {
  EXPECT_TRUE(isValid(dataFrame(0x7FF, {})));
  EXPECT_FALSE(isValid(dataFrame(0x800, {})));
  EXPECT_TRUE(isValid(dataFrame(0x1FFFFFFF, {}, true)));
  EXPECT_FALSE(isValid(dataFrame(0x20000000, {}, true)));
  EXPECT_TRUE(isValid(remoteFrame(1, 8)));
  EXPECT_FALSE(isValid(remoteFrame(1, 9)));
}

}  // namespace
}  // namespace can
