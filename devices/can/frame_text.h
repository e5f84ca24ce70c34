// A frame as candump prints it and cansend reads it: "123#1122" a standard data frame (data bytes may be
// dotted on input, "123#11.22"), "12345678#" an extended one without data (an extended identifier is 8
// digits), "123#R" and "123#R4" remote frames announcing 0 and 4 bytes; and the line of a candump log,
// "(1436509052.249713) can0 2AA#03080A", which python-can's logger follows with " R" (or " T").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "can_frame.h"

namespace can {

std::string formatFrame(const CanFrame& frame);
// Null with `error` saying what is wrong with `text`.
std::optional<CanFrame> parseFrame(std::string_view text, std::string& error);

struct LogLine {
  std::chrono::microseconds time{};  // since the clock's zero
  std::string interface;
  CanFrame frame;
  bool operator==(const LogLine&) const = default;
};
std::string formatLogLine(const LogLine& line);
// Null with `error` saying what is wrong with `text`.
std::optional<LogLine> parseLogLine(std::string_view text, std::string& error);

}  // namespace can
