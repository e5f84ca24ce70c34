// The board's I2C hardware: the bus, and the EEPROM at 0x50 while the bus driver I2C1: has it powered.
// The machine owns it; the bus driver gets it as its bus context, the tests of its process from the
// machine.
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

  // `eepromImage`: where the EEPROM keeps its contents.
  explicit BoardI2c(std::filesystem::path eepromImage) : eepromImage_(std::move(eepromImage)) {}

  Bus& bus() { return bus_; }

  // Attaches the EEPROM with its image; throws std::system_error when the image cannot be opened or made.
  // It takes the place of any part attached before.
  void powerUp();
  void powerDown();

  // The EEPROM's write cycle, for this part and those powered up later (Eeprom::kWriteCycle at first).
  void setEepromWriteCycle(std::chrono::microseconds cycle);

 private:
  const std::filesystem::path eepromImage_;
  Bus bus_;
  std::mutex mutex_;
  std::shared_ptr<Eeprom> eeprom_;
  std::chrono::microseconds writeCycle_ = Eeprom::kWriteCycle;
};

}  // namespace i2c
