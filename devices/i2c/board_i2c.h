// The board's I2C hardware, one per process: the bus, and the EEPROM at 0x50 while the bus driver I2C1:
// has it powered. The driver library and the tests in the same process share this one instance.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "eeprom.h"
#include "i2c_bus.h"

namespace i2c {

class BoardI2c {
 public:
  static constexpr std::uint8_t kEepromAddress = 0x50;

  Bus& bus() { return bus_; }

  // Attaches the EEPROM with its image in the board's directory; throws std::system_error when the
  // image cannot be opened or made. It takes the place of any part attached before.
  void powerUp(const std::filesystem::path& boardDirectory);
  void powerDown();

  // The EEPROM's write cycle, for this part and those powered up later (Eeprom::kWriteCycle at first).
  void setEepromWriteCycle(std::chrono::microseconds cycle);

 private:
  Bus bus_;
  std::mutex mutex_;
  std::shared_ptr<Eeprom> eeprom_;
  std::chrono::microseconds writeCycle_ = Eeprom::kWriteCycle;
};

BoardI2c& boardI2c();

// The EEPROM's image in a board's directory.
std::filesystem::path eepromImage(const std::filesystem::path& boardDirectory);

}  // namespace i2c
