/*
 * Plays transfers out in real time. A transfer claims the bus under the mutex, talks to the
 * devices without it, waits until its computed stop time, sends the stops, and then logs itself
 * and frees the bus. Bits are counted as the segments run, so a device is told when its start
 * falls on the wire, not when the call is made.
 */
#include "i2c_bus.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "fine_timing.h"

namespace i2c {

void Bus::setSpeed(std::uint32_t hz) {
  std::lock_guard guard(mutex_);
  speed_ = hz;
}

std::uint32_t Bus::speed() const {
  std::lock_guard guard(mutex_);
  return speed_;
}

void Bus::attach(std::uint8_t address, std::shared_ptr<Device> device) {
  std::lock_guard guard(mutex_);
  devices_[address] = std::move(device);
}

void Bus::detach(std::uint8_t address) {
  std::lock_guard guard(mutex_);
  devices_.erase(address);
}

std::vector<LoggedTransfer> Bus::takeLog() {
  std::lock_guard guard(mutex_);
  return std::exchange(log_, {});
}

// Takes the mutex itself, so the caller must not hold it.
void Bus::finish(LoggedTransfer entry) {
  std::lock_guard guard(mutex_);
  busy_ = false;
  log_.push_back(std::move(entry));
}

void Bus::transfer(std::span<Operation> operations) {
  std::unique_lock lock(mutex_);
  LoggedTransfer entry{Clock::now(), {}, {}};
  if (busy_) {
    entry.end = entry.start;
    for (Operation& operation : operations) {
      operation.status = Status::busBusy;
      entry.segments.push_back({operation.address, operation.direction, {}, Status::busBusy});
    }
    log_.push_back(std::move(entry));
    return;
  }
  busy_ = true;
  // The copy shares ownership, so a device detached or replaced meanwhile lives until this
  // transfer is over.
  const auto devices = devices_;
  const std::uint32_t hz = speed_;
  lock.unlock();

  // The bus is released and the transfer logged however the devices fare.
  struct Release {
    Bus& bus;
    LoggedTransfer& entry;
    ~Release() { bus.finish(std::move(entry)); }
  } release{*this, entry};

  std::vector<Device*> selected;
  std::uint64_t bits = 0;
  bool stopped = false;
  for (Operation& operation : operations) {
    if (stopped) {
      operation.status = Status::noAcknowledge;
      continue;
    }
    const auto found = devices.find(operation.address);
    Device* device = found == devices.end() ? nullptr : found->second.get();
    // At 100 kHz, a segment after a two-byte write starts 1 + 9 * 3 = 28 bits, or 280 us, into the
    // transfer.
    const bool acknowledged = device && device->select(operation.direction, entry.start + bitsTime(bits, hz));
    LoggedSegment& logged = entry.segments.emplace_back(LoggedSegment{operation.address, operation.direction, {}, {}});
    if (!acknowledged) {
      bits += segmentBits(0);
      operation.status = logged.status = Status::noAcknowledge;
      stopped = true;
      continue;
    }
    // A device addressed twice, as when a write sets the word address for a read, still gets one
    // stop.
    if (std::ranges::find(selected, device) == selected.end()) selected.push_back(device);
    if (operation.direction == Direction::write)
      device->receive(operation.data);
    else
      device->transmit(operation.data);
    bits += segmentBits(operation.data.size());
    logged.bytes.assign(operation.data.begin(), operation.data.end());
    operation.status = Status::ok;
  }
  entry.end = entry.start + bitsTime(bits + kStopBits, hz);
  // Late by a wake-up, a page write would hold the master's write-cycle wait back by as much.
  ce::clock::waitPreciselyUntil(entry.end);
  // Devices selected before an unacknowledged segment get their stop too; the EEPROM programs its
  // page here.
  for (Device* device : selected) device->stop(entry.end);
}

}  // namespace i2c
