/*
 * Runs a whole board inside the test's process, in a temporary directory of its own. Construction
 * sets the board directory, then builds the machine, then enters the test as a participant of the
 * virtual clock. Destruction stops the machine first, and removes the directory only once the
 * machine is destroyed.
 */
#include "test_board.h"

#include <optional>

#include "board_clock.h"
#include "board_dir.h"
#include "machine.h"
#include "temporary_directory.h"

namespace testsupport {

struct TestBoard::State {
  std::filesystem::path directory;
  std::unique_ptr<board::Machine> machine;
  std::optional<ce::clock::Participant> test;  // the test's own thread, which runs the programs
};

TestBoard::TestBoard(std::string_view extraRegistry, BoardTime time) : TestBoard(extraRegistry, nullptr, time) {}

TestBoard::TestBoard(std::string_view extraRegistry, const PortMaker& port, BoardTime time)
    : state_(std::make_unique<State>()) {
  state_->directory = testsupport::makeTemporaryDirectory("board-test");
  ce::setBoardDirectory(state_->directory);
  board::MachineOptions options;
  options.directory = state_->directory;
  options.driverDirectory = CE_TEST_DRIVER_DIR;
  options.extraRegistry = extraRegistry;
  // Left unset for a board on real time; otherwise virtual time starts at 0 ms.
  if (time == BoardTime::virtualClock) options.virtualClockStart = std::chrono::milliseconds(0);
  state_->machine = std::make_unique<board::Machine>(std::move(options), port);
  // On real time this stays empty, and the destructor's reset of it does nothing.
  if (time == BoardTime::virtualClock) state_->test.emplace();
}

TestBoard::~TestBoard() {
  state_->machine->stop();  // ending the session waits for the drivers' threads, which take part
  state_->test.reset();
  state_->machine.reset();
  std::filesystem::remove_all(state_->directory);
  ce::setBoardDirectory({});
}

const std::filesystem::path& TestBoard::directory() const {
  return state_->directory;
}

board::Board& TestBoard::board() {
  return state_->machine->board();
}

board::Machine& TestBoard::machine() {
  return *state_->machine;
}

}  // namespace testsupport
