// These call the C library's names: the program must get the target's generator from libceplatform.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <thread>

namespace {

// The target's first values after seed 1.
constexpr std::array<int, 5> kSeedOne = {41, 18467, 6334, 26500, 19169};

std::array<int, 5> nextFive() {
  std::array<int, 5> values;
  for (int& v : values) v = rand();
  return values;
}

std::array<int, 5> nextFiveInNewThread() {
  std::array<int, 5> values;
  std::thread([&] { values = nextFive(); }).join();
  return values;
}

TEST(Random, UnseededThreadRepeatsTheTargetsSequence) {
  EXPECT_EQ(nextFiveInNewThread(), kSeedOne);
}

TEST(Random, SeedOneRestartsTheSequence) {
  srand(1);
  EXPECT_EQ(nextFive(), kSeedOne);
  std::srand(1);
  EXPECT_EQ(nextFive(), kSeedOne);
}

TEST(Random, OtherSeedsGiveOtherSequences) {
  srand(2);
  const auto two = nextFive();
  EXPECT_NE(two, kSeedOne);
  srand(2);
  EXPECT_EQ(nextFive(), two);
}

TEST(Random, EachThreadHasItsOwnState) {
  srand(1);
  EXPECT_EQ(rand(), kSeedOne[0]);
  srand(12345);  // a seeded thread does not seed the next one
  EXPECT_EQ(nextFiveInNewThread(), kSeedOne);
  srand(1);
  rand();
  nextFiveInNewThread();  // nor does another thread advance this one
  EXPECT_EQ(rand(), kSeedOne[1]);
}

}  // namespace
