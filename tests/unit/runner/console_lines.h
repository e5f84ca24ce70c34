// The console's lines in a run of one numbered test, as tests compare them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board_thread.h"
#include "console.h"
#include "talven_board.h"
#include "test_runner.h"
#include "then.h"

namespace runner_test {

using LineMatchers = std::vector<::testing::Matcher<const std::string&>>;

// What the console prints from the start of its test to the end of the run.
inline std::vector<std::string> TestLines(const std::string& text) {
  std::vector<std::string> lines = can_board::Lines(text);
  const auto start =
      std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.ends_with("bps for test"); });
  EXPECT_NE(start, lines.end()) << text;
  return start == lines.end() ? lines : std::vector<std::string>(start + 1, lines.end());
}

inline LineMatchers Exactly(std::vector<std::string> lines, LineMatchers more = {}) {
  LineMatchers matchers;
  for (const std::string& line : lines) matchers.push_back(::testing::StrEq(line));
  matchers.insert(matchers.end(), more.begin(), more.end());
  return matchers;
}

// The result banner.
inline LineMatchers Result(int testId, bool passed) {
  char id[8];
  std::snprintf(id, sizeof id, "%03d", testId);
  return Exactly({"**********************", "*** TEST RESULT ******", std::string("*** TEST ID ") + id + " ******",
                  passed ? "*** SUCCESS **********" : "*** FAILURE !!! ******", "**********************"});
}

// The bit rate at which the tests run a numbered test whose bit rate is not what they check.
inline constexpr DWORD kTestBitrate = 1000000;

struct ConsoleRun {
  int result;
  std::vector<std::string> lines;  // from the test's start on, as TestLines gives them
};

// RunTest in a thread of its own, whose rand starts unseeded as in a fresh program, or from `seed`.
inline ConsoleRun RunTestInThread(signed char testId, DWORD duration, DWORD bitrate,
                                  std::optional<unsigned> seed = std::nullopt) {
  ce::ConsoleCapture capture;
  const int result = testsupport::BoardThread([&] {
                       if (seed) srand(*seed);
                       return RunTest(testId, duration, bitrate);
                     }).get();
  return {result, TestLines(capture.text())};
}

}  // namespace runner_test
