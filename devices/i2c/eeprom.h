// A 4096-byte serial EEPROM with 32-byte pages, as the part behaves on the bus: a 12-bit word address
// first in every write, sequential reads that wrap at the end of the device, page writes that wrap at
// the end of their page, and a write cycle after each write during which it acknowledges nothing.
// Its contents live in an image file. A page is in the file when the part acknowledges its stop, so a
// killed board keeps it; the file is synced during the write cycle, and after the cycle the part answers
// nothing before the sync is done.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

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
  // Syncs the image on a thread of its own, while the master waits out the write cycle, so that the
  // acknowledgement does not wait for the disk. Destroyed, it finishes the sync asked for.
  class ImageSync {
   public:
    explicit ImageSync(int fd);
    void request();  // the file has changed
    // Returns once every change requested before is on disk; throws std::system_error when a sync has
    // failed, then and on every later call, since what the disk holds is no longer known.
    void await();

   private:
    void run(std::stop_token stop);

    const int fd_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t requested_ = 0;
    std::uint64_t synced_ = 0;
    int error_ = 0;
    std::jthread thread_;  // last: it stops and joins before the members it uses go
  };

  void persist(std::size_t page);

  posix::UniqueFd fd_;
  std::optional<ImageSync> sync_;  // after fd_, which it syncs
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
