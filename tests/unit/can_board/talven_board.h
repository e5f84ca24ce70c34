// An in-process board with the TALVEN driver, whose CAN bus other stations join through the board's
// socket as the PC peer does; such a station for tests to script, and a device file of the test's own.
#pragma once

#include <windows.h>

#include <talven.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus_client.h"
#include "test_board.h"

namespace can_board {

using namespace std::chrono_literals;

// The board's own key for the driver, which does not load it at boot: each test activates it. The board
// keeps real time: its tests wait on their stations from the test's own thread.
class TalvenBoard {
 public:
  // `dll` replaces talven.dll in the key.
  explicit TalvenBoard(const char* dll = nullptr);

  // Activates the driver as --activate does; the test fails when it cannot.
  void Activate();
  // Open files on TLV1:, 0 when the driver is not active.
  std::size_t OpenFiles();
  // The bit rate that the driver reports, asked on a file of the test's own.
  DWORD Bitrate();
  const std::filesystem::path& directory() const { return board_.directory(); }
  // The debug channel's lines since the board booted: the start-up lines of its drivers are not the test's,
  // nor the controller's changes of error state, which follow from how long its frames waited for an
  // acknowledgement in real time (the bus's own tests count them).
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

// A station on the board's bus that acknowledges and keeps every frame it hears, and plays the peer's
// part as the test scripts it.
struct Station {
  explicit Station(const TalvenBoard& board, std::uint32_t bitrate = 500000);

  // The next frame heard, or nothing after `limit`.
  std::optional<can::CanFrame> Receive(std::chrono::milliseconds limit = 5s);
  // Every frame heard until `silence` passes without one.
  std::vector<can::CanFrame> ReceiveUntilSilent(std::chrono::milliseconds silence);
  // Sends the frames and waits until they are on the bus, with `gap` between them.
  void Send(const std::vector<can::CanFrame>& frames, std::chrono::milliseconds gap = 0ms);
  void Send(const can::CanFrame& frame) { Send(std::vector{frame}); }

  can::BusClient bus;
};

// Console text split at its "\r\n" line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace can_board
