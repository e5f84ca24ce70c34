// An in-process board whose registry declares the TALVEN driver, and a second station on its CAN bus.
#pragma once

#include <windows.h>

#include <talven.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "fifo_station.h"
#include "test_board.h"

namespace console_test {

// The driver's key "\Drivers\BuiltIn\talven" with the library `dll`, marked not to load at boot, so that
// each test decides when the driver is active.
class TalvenBoard {
 public:
  explicit TalvenBoard(const char* dll = "talven.dll");

  // Activates the driver as --activate does; the test fails when it cannot.
  void Activate();
  // Open device files on tlv1:, 0 when the driver is not active.
  std::size_t OpenFiles();
  testsupport::TestBoard& board() { return board_; }

 private:
  testsupport::TestBoard board_;
};

// A device file on tlv1: of the test's own, for looking at the driver beside the console.
class DriverFile {
 public:
  DriverFile();
  ~DriverFile();
  DriverFile(const DriverFile&) = delete;
  DriverFile& operator=(const DriverFile&) = delete;

  BOOL Control(DWORD code, void* in = nullptr, DWORD inSize = 0, void* out = nullptr, DWORD outSize = 0);
  CAN_TIMING Timing();

 private:
  HANDLE file_;
};

// A station on the board's bus that acknowledges and keeps every frame it hears.
class BusStation {
 public:
  explicit BusStation(std::uint32_t bitrate = 500000);

  void Send(const can::CanFrame& frame);
  // The next frame heard, or nothing once `limit` has passed.
  std::optional<can::CanFrame> Receive(std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  std::mutex mutex_;
  std::condition_variable heard_;
  std::deque<can::CanFrame> frames_;
  can::FifoStation station_;  // last: its receiver uses the members above
};

}  // namespace console_test
