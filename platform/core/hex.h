// Hex digits, for every text form here that writes numbers in hex.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ce {

// 0 to 15, or -1 for a character that is not a hex digit (either case).
constexpr int hexDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

// The number of 1 to `maxDigits` (at most 8) hex digits, nothing else; null for anything else.
constexpr std::optional<std::uint32_t> hexNumber(std::string_view text, std::size_t maxDigits = 8) {
  if (text.empty() || text.size() > maxDigits || maxDigits > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = hexDigit(static_cast<unsigned char>(c));
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace ce
