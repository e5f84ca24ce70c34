#include "test_board.h"

#include "board_dir.h"
#include "machine.h"
#include "temporary_directory.h"

namespace testsupport {

struct TestBoard::State {
  std::filesystem::path directory;
  std::unique_ptr<board::Machine> machine;
};

TestBoard::TestBoard(std::string_view extraRegistry) : TestBoard(extraRegistry, nullptr) {}

TestBoard::TestBoard(std::string_view extraRegistry, const PortMaker& port) : state_(std::make_unique<State>()) {
  state_->directory = testsupport::makeTemporaryDirectory("board-test");
  ce::setBoardDirectory(state_->directory);
  board::MachineOptions options;
  options.directory = state_->directory;
  options.driverDirectory = CE_TEST_DRIVER_DIR;
  options.extraRegistry = extraRegistry;
  state_->machine = std::make_unique<board::Machine>(std::move(options), port);
}

TestBoard::~TestBoard() {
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
