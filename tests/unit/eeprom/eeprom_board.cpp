/*
 * Boots the board with an empty bus log and debug text, then reaches the EEPROM by raw transfers
 * that leave no trace in the log.
 */
#include "eeprom_board.h"

#include <algorithm>

namespace eeprom_test {

EepromBoard::EepromBoard(std::string_view extraRegistry) : board_(extraRegistry) {
  takeDebug();
  bus().takeLog();
}

std::string EepromBoard::takeDebug() {
  const std::vector<std::uint8_t> log = fileBytes(board_.directory() / "debug.log");
  // min keeps the start inside a log that has become shorter than what was already read.
  std::string text(log.begin() + static_cast<std::ptrdiff_t>(std::min(debugRead_, log.size())), log.end());
  debugRead_ = log.size();
  return text;
}

void EepromBoard::fill(std::size_t offset, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // Up to the page end at most: 40 bytes from 30 go as 2, 32 and 6.
    const std::size_t n = std::min(data.size(), i2c::Eeprom::kPageSize - offset % i2c::Eeprom::kPageSize);
    ASSERT_EQ(writeRaw(bus(), offset, data.first(n)), i2c::Status::ok);
    ASSERT_TRUE(awaitWriteCycle(bus()));
    offset += n;
    data = data.subspan(n);
  }
  bus().takeLog();
}

std::vector<std::uint8_t> EepromBoard::contents(std::size_t offset, std::size_t count) {
  EXPECT_TRUE(awaitWriteCycle(bus()));
  std::vector<std::uint8_t> bytes = readRaw(bus(), offset, count);
  bus().takeLog();
  return bytes;
}

}  // namespace eeprom_test
