// An in-process board with the TALVEN driver, whose CAN bus other stations join through the board's
// socket as the PC peer does, and such a station for tests to script.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus_client.h"
#include "test_board.h"

namespace runner_test {

using namespace std::chrono_literals;

class RunnerBoard {
 public:
  // The driver is not loaded at boot: each test activates it. `dll` replaces talven.dll in its key.
  explicit RunnerBoard(const char* dll = nullptr);
  ~RunnerBoard();

  void Activate();
  // Open files on TLV1:, 0 when the driver is not active.
  std::size_t OpenFiles();
  // The bit rate that the driver reports, asked on a file of the test's own.
  DWORD Bitrate();
  const std::filesystem::path& directory() const { return board_.directory(); }
  // The debug channel's lines since the board booted: the start-up lines of its drivers are not the test's.
  std::vector<std::string> DebugLines() const;

 private:
  std::vector<std::string> AllDebugLines() const;

  testsupport::TestBoard board_;
  std::size_t bootLines_ = 0;
};

// A station on the board's bus that plays the peer's part as the test scripts it.
struct Station {
  explicit Station(const RunnerBoard& board, std::uint32_t bitrate = 500000);

  // The next frame heard, or nothing after `limit`.
  std::optional<can::CanFrame> Receive(std::chrono::milliseconds limit = 5s);
  // Every frame heard until `silence` passes without one.
  std::vector<can::CanFrame> ReceiveUntilSilent(std::chrono::milliseconds silence);
  // Sends the frames and waits until they are on the bus, with `gap` between them.
  void Send(const std::vector<can::CanFrame>& frames, std::chrono::milliseconds gap = 0ms);

  can::BusClient bus;
};

// 8-byte frames of a throughput stream, byte 0 the sequence number.
can::CanFrame StreamFrame(std::uint32_t id, bool extended, std::uint8_t sequence);
std::vector<can::CanFrame> StreamFrames(std::uint32_t id, bool extended, const std::vector<int>& sequences);

// Console text split at its "\r\n" line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace runner_test
