// Talking to the EEPROM model over the bus directly, the way a test sets up and inspects the part
// without going through the driver under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "i2c_bus.h"
#include "temporary_directory.h"

namespace eeprom_test {

inline constexpr std::uint8_t kEeprom = 0x50;

// Segments as the bus log shows them.
inline i2c::LoggedSegment sent(std::vector<std::uint8_t> bytes, i2c::Status status = i2c::Status::ok) {
  return {kEeprom, i2c::Direction::write, std::move(bytes), status};
}
inline i2c::LoggedSegment received(std::vector<std::uint8_t> bytes) {
  return {kEeprom, i2c::Direction::read, std::move(bytes), i2c::Status::ok};
}
using Transfers = std::vector<std::vector<i2c::LoggedSegment>>;
Transfers segmentsOf(const std::vector<i2c::LoggedTransfer>& log);

// Bytes 0, 1, 2, ... from `seed` on.
std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed = 0);
// The word address and data of a page write.
std::vector<std::uint8_t> addressed(std::size_t offset, std::span<const std::uint8_t> data);

// One write transfer: the word address (offset's low 16 bits), then `data`, unsplit.
i2c::Status writeRaw(i2c::Bus& bus, std::size_t offset, std::span<const std::uint8_t> data);
// A random read of `count` bytes from `offset`; empty when the part does not answer.
std::vector<std::uint8_t> readRaw(i2c::Bus& bus, std::size_t offset, std::size_t count);
// Acknowledge polling: addresses the part until it answers, which it does once its write cycle is over;
// false when it has not answered within a second.
[[nodiscard]] bool awaitWriteCycle(i2c::Bus& bus);

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file);

using testsupport::TemporaryDirectory;

}  // namespace eeprom_test

namespace i2c {
// Readable failures of segment comparisons.
void PrintTo(const LoggedSegment& segment, std::ostream* out);
void PrintTo(Status status, std::ostream* out);
}  // namespace i2c
