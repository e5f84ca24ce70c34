// A board hosted by the test process, for in-process tests of drivers and deliverable routines.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace board {
class Board;
class Machine;
class Session;
}  // namespace board
namespace ce {
class BoardPort;
}

namespace testsupport {

// The board's clock. Virtual by default: it moves only when every part waits, so a test's timeouts and
// pauses cost no host time, and the test's own thread takes part for the board's life (a thread the
// test starts to call the platform takes part as a testsupport::BoardThread). Real time for a test
// whose own thread waits on what the virtual clock cannot see: a station's socket, or a second board
// (the clock is the process's).
enum class BoardTime { virtualClock, realTime };

class TestBoard {
 public:
  // A machine in a fresh temporary directory, with the build's driver folder and the board's platform.reg
  // plus `extraRegistry` (.reg text, REGEDIT4). Its port is installed for this process, so the platform
  // calls of the test reach it without a socket; the boot drivers are loaded. Outside stations join its
  // CAN bus through the directory's socket.
  explicit TestBoard(std::string_view extraRegistry = {}, BoardTime time = BoardTime::virtualClock);
  // The same, with the port that the process uses made from the test's session by `port` (a recorder
  // that passes every call on), installed before the drivers boot so that they use it too.
  using PortMaker = std::function<std::shared_ptr<ce::BoardPort>(std::shared_ptr<board::Session>)>;
  TestBoard(std::string_view extraRegistry, const PortMaker& port, BoardTime time = BoardTime::virtualClock);
  ~TestBoard();  // unloads the drivers, uninstalls the port, removes the directory
  TestBoard(const TestBoard&) = delete;
  TestBoard& operator=(const TestBoard&) = delete;

  const std::filesystem::path& directory() const;
  board::Board& board();
  board::Machine& machine();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
