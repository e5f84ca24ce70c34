/*
 * Turns the values of one registry key into a DriverKey, or refuses the key as a whole.
 * readDriverKey checks that the key exists, then reads its values through small lambdas and tests
 * their form with isPrefix, strings and parseGuid. The first value that fails ends the reading and
 * drops what was gathered, so a caller gets a complete DriverKey or none.
 */
#include "driver_key.h"

#include <algorithm>
#include <array>

#include "hex.h"

namespace board {
namespace {

// "E2BDC372-598F-4619-BC50-54B3F7848D35", with or without braces.
std::optional<GUID> parseGuid(std::u16string_view text) {
  if (text.size() == 38 && text.front() == u'{' && text.back() == u'}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  std::array<BYTE, 16> bytes{};
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != u'-') return std::nullopt;
      continue;
    }
    const int digit = ce::hexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    // Two digits make one byte, the high half first: for "E2" the byte is 0x0E after the first
    // digit and 0xE2 after the second.
    bytes[digits / 2] = static_cast<BYTE>(bytes[digits / 2] << 4 | digit);
    ++digits;
  }
  GUID guid{};
  // The text gives these three fields with the most significant byte first, so they are built by
  // shifts; the last eight bytes keep the order of the text.
  guid.Data1 = DWORD{bytes[0]} << 24 | DWORD{bytes[1]} << 16 | DWORD{bytes[2]} << 8 | bytes[3];
  guid.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  std::copy(bytes.begin() + 8, bytes.end(), guid.Data4);
  return guid;
}

// Three characters that can begin an entry point's name: a letter, then letters or digits ("I2C").
bool isPrefix(std::u16string_view text) {
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  return text.size() == 3 && letter(text[0]) &&
         std::ranges::all_of(text.substr(1), [&](char16_t c) { return letter(c) || digit(c); });
}

std::optional<std::vector<std::u16string>> strings(const Value& value) {
  if (auto one = asString(value)) return std::vector{*one};
  return asMultiString(value);
}

}  // namespace

std::optional<DriverKey> readDriverKey(const Registry& registry, std::u16string_view path, DWORD& error) {
  if (!registry.keyExists(path)) {
    error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  // Set ahead so that each refusal below reports it.
  error = ERROR_INVALID_PARAMETER;
  auto value = [&](std::u16string_view name) { return registry.getValue(path, name); };
  // Empty when absent or of another type.
  auto text = [&](std::u16string_view name) {
    const std::optional<Value> found = value(name);
    return found ? asString(*found).value_or(u"") : std::u16string();
  };
  DriverKey driver;
  driver.dll = text(u"Dll");
  driver.prefix = text(u"Prefix");
  driver.bus = text(u"Bus");
  if (driver.dll.empty() || !isPrefix(driver.prefix)) return std::nullopt;
  // A missing Index is accepted and leaves the field empty; one of another type is refused.
  if (auto index = value(u"Index")) {
    driver.index = asDword(*index);
    if (!driver.index || *driver.index > 9) return std::nullopt;
  }
  if (auto classes = value(u"IClass")) {
    auto texts = strings(*classes);
    if (!texts) return std::nullopt;
    for (const auto& text : *texts) {
      auto guid = parseGuid(text);
      if (!guid) return std::nullopt;
      driver.interfaces.push_back(*guid);
    }
  }
  error = ERROR_SUCCESS;
  return driver;
}

}  // namespace board
