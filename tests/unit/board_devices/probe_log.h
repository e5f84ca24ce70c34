// What the probe drivers did, one line per call. It lives in a library of its own so that the lines
// outlive a driver's library, and the test and every driver it loads share one log.
#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

void record(std::string line);
std::vector<std::string> recorded();
void clearRecord();
// True once `line` has been recorded; false when it has not been within `timeout`.
bool waitFor(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(10));

inline std::string word(std::string_view text) {
  return std::string(text);
}
template <std::integral Number>
std::string word(Number number) {
  return std::to_string(number);
}

// A log line: the words separated by spaces, numbers in decimal.
template <class... Words>
std::string line(std::string_view first, const Words&... words) {
  return (std::string(first) + ... + (" " + word(words)));
}

}  // namespace probe
