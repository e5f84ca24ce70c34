/*
 * Runs raw transfers against the EEPROM's address and turns bus logs into segment lists that tests
 * compare and print. Raw writes and raw reads build their address bytes with the same helper and
 * report failure through their result. Neither waits for the part, so after a write the caller
 * polls with awaitWriteCycle before it expects another answer.
 */
#include "bus_helpers.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <stdexcept>

namespace eeprom_test {

// Drops the start and end times, so that comparisons do not depend on when a transfer ran.
Transfers segmentsOf(const std::vector<i2c::LoggedTransfer>& log) {
  Transfers transfers;
  for (const i2c::LoggedTransfer& transfer : log) transfers.push_back(transfer.segments);
  return transfers;
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  // The cast wraps past 255: seed 250 goes on 255, 0, 1.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return bytes;
}

std::vector<std::uint8_t> addressed(std::size_t offset, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> bytes(2 + data.size());
  // High byte first: 0x7FE goes out as 0x07 0xFE.
  bytes[0] = static_cast<std::uint8_t>(offset >> 8);
  bytes[1] = static_cast<std::uint8_t>(offset);
  std::ranges::copy(data, bytes.begin() + 2);
  return bytes;
}

i2c::Status writeRaw(i2c::Bus& bus, std::size_t offset, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> bytes = addressed(offset, data);
  i2c::Operation write{kEeprom, i2c::Direction::write, bytes};
  bus.transfer(std::span(&write, 1));
  return write.status;
}

std::vector<std::uint8_t> readRaw(i2c::Bus& bus, std::size_t offset, std::size_t count) {
  std::vector<std::uint8_t> address = addressed(offset, {});
  std::vector<std::uint8_t> bytes(count);
  i2c::Operation operations[] = {{kEeprom, i2c::Direction::write, address}, {kEeprom, i2c::Direction::read, bytes}};
  bus.transfer(operations);
  // When the address write fails the read is not ok either, so this one status covers both.
  // Clearing keeps the buffer's zeros from passing for data.
  if (operations[1].status != i2c::Status::ok) bytes.clear();
  return bytes;
}

bool awaitWriteCycle(i2c::Bus& bus) {
  const auto limit = i2c::Clock::now() + std::chrono::seconds(1);
  while (i2c::Clock::now() < limit) {
    // No word address and no data, so a poll asks only for the acknowledgement.
    i2c::Operation poll{kEeprom, i2c::Direction::write, {}};
    bus.transfer(std::span(&poll, 1));
    if (poll.status == i2c::Status::ok) return true;
  }
  return false;
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace eeprom_test

namespace i2c {

void PrintTo(Status status, std::ostream* out) {
  switch (status) {
    case Status::ok:
      *out << "ok";
      return;
    case Status::noAcknowledge:
      *out << "noAcknowledge";
      return;
    case Status::busBusy:
      *out << "busBusy";
      return;
  }
  *out << static_cast<int>(status);
}

void PrintTo(const LoggedSegment& segment, std::ostream* out) {
  *out << "{0x" << std::hex << int{segment.address} << (segment.direction == Direction::write ? " write" : " read");
  // setw holds for one output only, so it is repeated for each byte.
  for (const std::uint8_t byte : segment.bytes) *out << ' ' << std::setw(2) << std::setfill('0') << int{byte};
  *out << std::dec << ", ";
  PrintTo(segment.status, out);
  *out << "}";
}

}  // namespace i2c
