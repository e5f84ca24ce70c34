// boardsim send: frames onto the board's CAN bus from the PC side, written as candump prints them.
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "board_dir.h"
#include "bus_client.h"
#include "commands.h"

namespace {

// A frame must be acknowledged by another station; with none on the bus at our bit rate it never is.
constexpr std::chrono::seconds kAcknowledgeLimit{2};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> hexNumber(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) {
    if (hexDigit(c) < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(hexDigit(c));
  }
  return value;
}

// "123#1122" a standard data frame, "12345678#" an extended one without data, "123#R" and "123#R4" remote
// frames (announcing 0 and 4 bytes). Data bytes may be separated by dots: "123#11.22.33".
std::optional<can::CanFrame> parseFrame(const std::string& text, std::string& error) {
  const std::size_t hash = text.find('#');
  if (hash == std::string::npos) {
    error = "'" + text + "' is not ID#DATA";
    return std::nullopt;
  }
  const std::string_view id(text.data(), hash);
  std::string_view rest(text.data() + hash + 1, text.size() - hash - 1);
  can::CanFrame frame;
  const std::optional<std::uint32_t> number = hexNumber(id);
  if (!number || (id.size() != 3 && id.size() != 8)) {
    error = "identifier '" + std::string(id) + "': 3 hex digits for a standard one, 8 for an extended one";
    return std::nullopt;
  }
  frame.id = *number;
  frame.extended = id.size() == 8;
  if (frame.id > (frame.extended ? can::kExtendedIdMask : can::kStandardIdMask)) {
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
  for (char c : rest)
    if (c != '.') digits.push_back(c);
  if (digits.size() % 2 != 0 || digits.size() > 2 * can::kMaxDataLength || !hexNumber(digits)) {
    error = "data '" + std::string(rest) + "': up to 8 bytes, two hex digits each";
    return std::nullopt;
  }
  frame.length = static_cast<std::uint8_t>(digits.size() / 2);
  for (std::size_t i = 0; i < frame.length; ++i)
    frame.data[i] = static_cast<std::uint8_t>(hexDigit(digits[2 * i]) << 4 | hexDigit(digits[2 * i + 1]));
  return frame;
}

}  // namespace

std::string whyNoBus(const std::system_error& failure, const std::filesystem::path& dir) {
  if (failure.code() == std::errc::permission_denied) return failure.what();
  return std::string(failure.what()) + ": " + ce::whyNoBoard(dir);
}

int sendCommand(const SendOptions& options) {
  std::string error;
  const std::optional<can::CanFrame> frame = parseFrame(options.frame, error);
  if (!frame) {
    std::cerr << "boardsim send: " << error << "\n";
    return 2;
  }
  const std::filesystem::path dir = ce::boardDirectory();
  std::optional<can::BusClient> station;
  try {
    station.emplace(dir, options.bitrate);
  } catch (const std::system_error& failure) {
    return fail("send", whyNoBus(failure, dir));
  }
  const auto unacknowledged = [&](unsigned sent) {
    return fail("send", "frame " + std::to_string(sent) + " of " + std::to_string(options.count) +
                            " was not acknowledged within 2 s: no station on the bus at " +
                            std::to_string(options.bitrate) + " bit/s?");
  };
  try {
    for (unsigned i = 1; i <= options.count; ++i) {
      // One at a time: a queue left to fill with frames nobody acknowledges would block for good.
      station->send(*frame);
      if (!station->waitSent(kAcknowledgeLimit)) return unacknowledged(i);
      if (i < options.count) std::this_thread::sleep_for(options.gap);
    }
  } catch (const std::system_error& failure) {
    return fail("send", std::string("the board went away: ") + failure.what());
  }
  return 0;
}
