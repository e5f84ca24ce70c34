// The tick count: milliseconds on the monotonic clock plus an offset, wrapping at 2^32; and Sleep.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "tick_count.h"

namespace {

// The offset outlives a single test, so it is reset on both sides: each test starts from the plain
// count and leaves nothing to the next.
class TickCount : public testing::Test {
 protected:
  void SetUp() override { ce::setTickOffset(0); }
  void TearDown() override { ce::setTickOffset(0); }
};

TEST_F(TickCount, DifferencesHoldAcrossTheWrap) {
  constexpr DWORD kBeforeWrap = 30;
  constexpr DWORD kPause = 60;
  // Unsigned arithmetic puts the count 30 ms before the wrap: a plain count r becomes r + (0 - r -
  // 30) = 4294967266. After 60 ms it reads about 30, and 30 - 4294967266 is again 60 modulo 2^32.
  ce::setTickOffset(0u - GetTickCount() - kBeforeWrap);
  DWORD before = GetTickCount();
  auto start = std::chrono::steady_clock::now();
  Sleep(kPause);
  auto slept = std::chrono::steady_clock::now() - start;
  DWORD after = GetTickCount();

  EXPECT_GE(before, 0u - kBeforeWrap);
  EXPECT_LT(after, before) << "the count did not wrap";
  EXPECT_GE(after - before, kPause);
  EXPECT_LT(after - before, 2000u);
  EXPECT_GE(slept, std::chrono::milliseconds(kPause));
}

TEST_F(TickCount, EveryProcessCountsOnTheSameClockPlusItsEnvironmentOffset) {
  struct Case {
    const char* environment;  // CE_TICK_OFFSET, or null for none
    DWORD offset;
  };
  const Case cases[] = {
      {nullptr, 0}, {"4294967000", 4294967000u}, {"4294967306", 10},  // taken modulo 2^32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "no offset");
    std::string variable = c.environment ? std::string("CE_TICK_OFFSET=") + c.environment : "CE_TICK_OFFSET";
    DWORD before = GetTickCount();
    ChildResult result = runChild(TICK_PROBE, {}, {variable});
    DWORD after = GetTickCount();
    ASSERT_EQ(result.status, 0);
    // Taking the offset off again gives a count comparable with this process's own; 4294967306
    // leaves 10 after subtracting 2^32.
    DWORD childTick = static_cast<DWORD>(std::stoul(result.output)) - c.offset;
    // One unsigned comparison checks both bounds. With before 100 and after 130, a child at 120
    // gives 20 <= 30, while one at 90 wraps to 4294967286 and fails.
    EXPECT_LE(childTick - before, after - before);
  }
}

}  // namespace
