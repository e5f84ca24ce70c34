// The I2C bus: one transfer at a time, each a run of segments (a start, the address byte, the bytes)
// closed by one stop, occupying the bus for as long as its bits take at the bus speed. Devices attach
// at their 7-bit addresses and answer what is addressed to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "board_clock.h"

namespace i2c {

using Clock = ce::clock::Clock;

enum class Direction : std::uint8_t { write = 1, read = 2 };

// What became of a segment; the bus driver reports these values in its status words.
enum class Status : std::int32_t {
  ok = 0,
  noAcknowledge = 1,  // nobody answered the address byte, so the master stopped there
  busBusy = 2,        // another transfer held the bus, so this one never started
};

// Wire time: a start and the address byte open each segment, every byte takes nine bits (eight and the
// acknowledge), and a stop closes the transfer.
constexpr std::uint64_t segmentBits(std::size_t bytes) {
  return 1 + 9 * (1 + bytes);
}
constexpr std::uint64_t kStopBits = 1;
constexpr Clock::duration bitsTime(std::uint64_t bits, std::uint32_t hz) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(bits * 1'000'000'000 / hz));
}

class Device {
 public:
  virtual ~Device() = default;
  // A start with the device's address is on the bus at `when`: true acknowledges it.
  virtual bool select(Direction direction, Clock::time_point when) = 0;
  virtual void receive(std::span<const std::uint8_t> bytes) = 0;  // the master writes them
  virtual void transmit(std::span<std::uint8_t> bytes) = 0;       // the master reads them
  // The stop of a transfer that selected the device.
  virtual void stop(Clock::time_point when) = 0;
};

// A segment as the master asks for it: the bytes to send, or the room for those to receive.
struct Operation {
  std::uint8_t address = 0;
  Direction direction = Direction::write;
  std::span<std::uint8_t> data;
  Status status = Status::ok;  // set by the transfer
};

// What went over the wire, for tests to compare.
struct LoggedSegment {
  std::uint8_t address = 0;
  Direction direction = Direction::write;
  std::vector<std::uint8_t> bytes;  // sent or received; none when the address was not acknowledged
  Status status = Status::ok;

  bool operator==(const LoggedSegment&) const = default;
};

struct LoggedTransfer {
  Clock::time_point start;
  Clock::time_point end;  // the stop; equal to start for a transfer refused as busy
  std::vector<LoggedSegment> segments;
};

class Bus {
 public:
  static constexpr std::uint32_t kDefaultSpeed = 100000;  // standard mode, until set

  void setSpeed(std::uint32_t hz);  // hz > 0
  std::uint32_t speed() const;

  void attach(std::uint8_t address, std::shared_ptr<Device> device);
  void detach(std::uint8_t address);

  // Runs the segments in order and returns after the stop, its bus time spent. A segment whose address
  // nobody acknowledges ends the transfer; it and the segments after it get noAcknowledge. Two
  // transfers never share the wire: one that arrives while another is running gets busBusy throughout.
  // Throws what a device throws (an EEPROM whose image cannot be written).
  void transfer(std::span<Operation> operations);

  // The transfers since the last call, oldest first.
  std::vector<LoggedTransfer> takeLog();

 private:
  void finish(LoggedTransfer entry);

  mutable std::mutex mutex_;
  std::uint32_t speed_ = kDefaultSpeed;
  std::map<std::uint8_t, std::shared_ptr<Device>> devices_;
  bool busy_ = false;
  std::vector<LoggedTransfer> log_;
};

}  // namespace i2c
