/*
 * Converts frames and log lines to and from text. The log functions wrap the frame ones:
 * formatLogLine puts a time and an interface before formatFrame's text, and parseLogLine checks
 * and cuts off that prefix before it hands the rest to parseFrame. The parsers return at the first
 * problem, described in error, which they leave untouched on success.
 */
#include "frame_text.h"

#include <cinttypes>
#include <cstdio>

#include "hex.h"

namespace can {

std::string formatFrame(const CanFrame& frame) {
  // The longest text is an extended data frame of 8 bytes: 8 digits, the # and 16 digits make 25
  // characters, 26 with the terminator.
  char text[32];
  int used = std::snprintf(text, sizeof text, "%0*" PRIX32 "#", frame.extended ? 8 : 3, frame.id);
  if (frame.remote) {
    used += std::snprintf(text + used, sizeof text - used, "R");
    // A length of 0 is left out: parseFrame reads a bare R back as 0.
    if (frame.length > 0) std::snprintf(text + used, sizeof text - used, "%u", frame.length);
  } else {
    for (int i = 0; i < frame.length; ++i)
      used += std::snprintf(text + used, sizeof text - used, "%02X", frame.data[i]);
  }
  return text;
}

std::optional<CanFrame> parseFrame(std::string_view text, std::string& error) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    error = "'" + std::string(text) + "' is not ID#DATA";
    return std::nullopt;
  }
  const std::string_view id = text.substr(0, hash);
  std::string_view rest = text.substr(hash + 1);
  CanFrame frame;
  const std::optional<std::uint32_t> number = ce::hexNumber(id);
  if (!number || (id.size() != 3 && id.size() != 8)) {
    error = "identifier '" + std::string(id) + "': 3 hex digits for a standard one, 8 for an extended one";
    return std::nullopt;
  }
  frame.id = *number;
  // The digit count, not the value, chooses the format: 123 is standard, 00000123 is extended with
  // the same number.
  frame.extended = id.size() == 8;
  // The digits can hold more than the format: 800 needs 12 bits, 20000000 needs 30.
  if (frame.id > (frame.extended ? kExtendedIdMask : kStandardIdMask)) {
    error = "identifier " + std::string(id) + " does not fit in " + (frame.extended ? "29" : "11") + " bits";
    return std::nullopt;
  }
  if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
    frame.remote = true;
    rest.remove_prefix(1);
    if (rest.size() > 1 || (rest.size() == 1 && (rest[0] < '0' || rest[0] > '8'))) {
      error = "a remote frame takes a length of 0 to 8 after R, not '" + std::string(rest) + "'";
      return std::nullopt;
    }
    frame.length = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0] - '0');
    return frame;
  }
  std::string digits;
  for (const char c : rest)
    if (c != '.') digits.push_back(c);
  const auto badData = [&] {
    error = "data '" + std::string(rest) + "': up to 8 bytes, two hex digits each";
    return std::nullopt;
  };
  // Bounds the writes into frame.data below. For 11.22 the digits are 1122, so the length is 2.
  if (digits.size() % 2 != 0 || digits.size() > 2 * kMaxDataLength) return badData();
  frame.length = static_cast<std::uint8_t>(digits.size() / 2);
  for (std::size_t i = 0; i < frame.length; ++i) {
    const auto byte = ce::hexNumber(std::string_view(digits).substr(2 * i, 2));
    if (!byte) return badData();
    frame.data[i] = static_cast<std::uint8_t>(*byte);
  }
  return frame;
}

std::string formatLogLine(const LogLine& line) {
  const std::int64_t micros = line.time.count();
  char stamp[48];
  // The padding keeps the place value: 1000042 microseconds give 1.000042, and parseLogLine takes
  // exactly six digits there.
  std::snprintf(stamp, sizeof stamp, "(%" PRId64 ".%06" PRId64 ") ", micros / 1000000, micros % 1000000);
  return stamp + line.interface + " " + formatFrame(line.frame);
}

std::optional<LogLine> parseLogLine(std::string_view text, std::string& error) {
  // "(SECONDS.MICROSECONDS) INTERFACE FRAME", with six digits of microseconds.
  const std::size_t close = text.find(") ");
  const std::size_t dot = text.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // A missing dot is npos, which is greater than close, so the substr calls after that test run
  // only on positions that were found. At most 12 digits of seconds keep the total in microseconds
  // below 10^18, which fits in 64 bits.
  if (!text.starts_with('(') || close == std::string_view::npos || dot > close || !digits(text.substr(1, dot - 1)) ||
      close - dot - 1 != 6 || !digits(text.substr(dot + 1, 6)) || text.substr(1, dot - 1).size() > 12) {
    error = "'" + std::string(text) + "' does not begin with (SECONDS.MICROSECONDS)";
    return std::nullopt;
  }
  const std::string_view rest = text.substr(close + 2);
  const std::size_t space = rest.find(' ');
  if (space == 0 || space == std::string_view::npos) {
    error = "'" + std::string(text) + "' names no interface before its frame";
    return std::nullopt;
  }
  std::string_view frameText = rest.substr(space + 1);
  // python-can's logger marks the direction after the frame: received, or transmitted.
  if (frameText.ends_with(" R") || frameText.ends_with(" T")) frameText.remove_suffix(2);
  const auto frame = parseFrame(frameText, error);
  if (!frame) return std::nullopt;
  const std::int64_t seconds = std::stoll(std::string(text.substr(1, dot - 1)));
  const std::int64_t micros = std::stoll(std::string(text.substr(dot + 1, 6)));
  return LogLine{std::chrono::microseconds(seconds * 1000000 + micros), std::string(rest.substr(0, space)), *frame};
}

}  // namespace can
