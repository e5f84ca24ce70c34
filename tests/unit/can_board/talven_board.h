// An in-process board with the TALVEN driver, a station of the test's own on its CAN bus for tests to
// script, and a device file of the test's own.
#pragma once

#include <windows.h>

#include <talven.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board_clock.h"
#include "can_bus.h"
#include "fifo_station.h"
#include "test_board.h"

namespace can_board {

using namespace std::chrono_literals;

// The board's own key for the driver, which does not load it at boot: each test activates it. The board
// keeps virtual time unless the test asks for real time: the console's fixed timeouts cost no host time.
class TalvenBoard {
 public:
  // `dll` replaces talven.dll in the key.
  explicit TalvenBoard(const char* dll = nullptr, testsupport::BoardTime time = testsupport::BoardTime::virtualClock);

  // Activates the driver as --activate does; the test fails when it cannot.
  void Activate();
  // Open files on TLV1:, 0 when the driver is not active.
  std::size_t OpenFiles();
  // The bit rate that the driver reports, asked on a file of the test's own.
  DWORD Bitrate();
  const std::filesystem::path& directory() const { return board_.directory(); }
  can::CanBus& bus();
  // The debug channel's lines since the board booted: the start-up lines of its drivers are not the test's,
  // nor the controller's changes of error state, which follow from how long its frames waited for an
  // acknowledgement (the bus's own tests count them).
  std::vector<std::string> DebugLines() const;

 private:
  std::vector<std::string> AllDebugLines() const;

  testsupport::TestBoard board_;
  std::size_t bootLines_ = 0;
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

// A station on the board's bus, in the test's process, that acknowledges and keeps every frame it hears,
// and plays the peer's part as the test scripts it. Its waits and limits are on the board's clock, which
// sees them: on a virtual board the thread that calls it takes part (the test's own, or a BoardThread).
// The PC peer's way onto the bus, the board's socket, has tests of its own.
class Station {
 public:
  explicit Station(TalvenBoard& board, std::uint32_t bitrate = 500000) : Station(board.bus(), bitrate) {}
  explicit Station(can::CanBus& bus, std::uint32_t bitrate = 500000);

  // The next frame heard, or nothing after `limit`.
  std::optional<can::CanFrame> Receive(std::chrono::milliseconds limit = 5s);
  // Every frame heard until `silence` passes without one.
  std::vector<can::CanFrame> ReceiveUntilSilent(std::chrono::milliseconds silence);
  // Queues the frame, waiting while the station's queue is full. From one thread at a time.
  void Queue(const can::CanFrame& frame);
  // Until every frame queued has been sent; false when `limit` passes first.
  bool WaitSent(std::chrono::milliseconds limit);
  // Queues the frames with `gap` between them, and waits until they are on the bus.
  void Send(const std::vector<can::CanFrame>& frames, std::chrono::milliseconds gap = 0ms);
  void Send(const can::CanFrame& frame) { Send(std::vector{frame}); }
  // Both take effect on the bus before they return.
  void SetBitrate(std::uint32_t bitrate);
  // Off the bus the station neither sends, acknowledges nor hears.
  void SetOnBus(bool onBus);

 private:
  std::mutex mutex_;
  ce::clock::Condition changed_;
  std::deque<can::CanFrame> heard_;
  std::size_t queued_ = 0;
  std::size_t sent_ = 0;
  can::FifoStation station_;  // last: it leaves the bus before what its hooks use goes
};

// Console text split at its "\r\n" line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace can_board
