// A 4096-byte serial EEPROM with 32-byte pages, as the part behaves on the bus: a 12-bit word address
// first in every write, sequential reads that wrap at the end of the device, page writes that wrap at
// the end of their page, and a write cycle after each write during which it acknowledges nothing.
// Its contents live in an image file; every completed write cycle is on disk.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>

#include "i2c_bus.h"
#include "unique_fd.h"

namespace i2c {

class Eeprom final : public Device {
 public:
  static constexpr std::size_t kSize = 4096;
  static constexpr std::size_t kPageSize = 32;
  static constexpr std::chrono::microseconds kWriteCycle{5000};

  // Opens the image, or creates it erased (all 0xFF). Throws std::system_error when it cannot.
  explicit Eeprom(const std::filesystem::path& image);
  ~Eeprom() override;
  Eeprom(const Eeprom&) = delete;
  Eeprom& operator=(const Eeprom&) = delete;

  void setWriteCycle(std::chrono::microseconds cycle) { writeCycle_ = cycle; }

  bool select(Direction direction, Clock::time_point when) override;
  void receive(std::span<const std::uint8_t> bytes) override;
  void transmit(std::span<std::uint8_t> bytes) override;
  void stop(Clock::time_point when) override;

 private:
  void persist(std::size_t page);

  posix::UniqueFd fd_;
  std::array<std::uint8_t, kSize> memory_{};
  std::atomic<std::chrono::microseconds> writeCycle_{kWriteCycle};
  Clock::time_point busyUntil_{};
  std::size_t pointer_ = 0;  // the word address counter
  // The write in progress: how many of the two address bytes have come, and the page latch (its page's
  // offset once data has come), whose bytes are programmed only at the stop.
  int addressBytes_ = 0;
  std::uint8_t addressHigh_ = 0;
  std::optional<std::size_t> latchedPage_;
  std::array<std::uint8_t, kPageSize> latch_{};
};

}  // namespace i2c
