// A board with the I2C bus driver and Eprix loaded at boot, for tests through I2C1: and EEP1:, with the
// bus log and the debug channel to look at.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "board_i2c.h"
#include "bus_helpers.h"
#include "machine.h"
#include "test_board.h"

namespace eeprom_test {

class EepromBoard : public ::testing::Test {
 protected:
  explicit EepromBoard(std::string_view extraRegistry = {});

  i2c::BoardI2c& hardware() { return board_.machine().i2c(); }
  i2c::Bus& bus() { return hardware().bus(); }
  Transfers takeTransfers() { return segmentsOf(bus().takeLog()); }
  // The debug channel's text since the last call, or since the board booted.
  std::string takeDebug();
  // Writes the EEPROM past the driver under test, a page write each, waits out the cycle and forgets
  // the transfers.
  void fill(std::size_t offset, std::span<const std::uint8_t> data);
  // Reads the EEPROM past the driver under test, once its write cycle is over; clears the bus log.
  std::vector<std::uint8_t> contents(std::size_t offset, std::size_t count);

  testsupport::TestBoard board_;

 private:
  std::size_t debugRead_ = 0;
};

}  // namespace eeprom_test
