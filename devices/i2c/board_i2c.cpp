/*
 * Powers the EEPROM on the bus up and down under one lock, and keeps the write cycle so that a
 * part powered up later gets it too.
 */
#include "board_i2c.h"

namespace i2c {

void BoardI2c::powerUp() {
  std::lock_guard guard(mutex_);
  eeprom_ = std::make_shared<Eeprom>(eepromImage_);
  eeprom_->setWriteCycle(writeCycle_);
  bus_.attach(kEepromAddress, eeprom_);
}

void BoardI2c::powerDown() {
  std::lock_guard guard(mutex_);
  bus_.detach(kEepromAddress);
  eeprom_.reset();
}

void BoardI2c::setEepromWriteCycle(std::chrono::microseconds cycle) {
  std::lock_guard guard(mutex_);
  writeCycle_ = cycle;
  if (eeprom_) eeprom_->setWriteCycle(cycle);
}

}  // namespace i2c
