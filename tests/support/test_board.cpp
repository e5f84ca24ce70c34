#include "test_board.h"

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "board.h"
#include "board_dir.h"
#include "temporary_directory.h"

namespace testsupport {

struct TestBoard::State {
  std::filesystem::path directory;
  std::unique_ptr<board::Board> board;
  std::shared_ptr<board::Session> session;
};

TestBoard::TestBoard(std::string_view extraRegistry) : TestBoard(extraRegistry, nullptr) {}

TestBoard::TestBoard(std::string_view extraRegistry, const PortMaker& port) : state_(std::make_unique<State>()) {
  state_->directory = testsupport::makeTemporaryDirectory("board-test");
  ce::setBoardDirectory(state_->directory);
  state_->board = std::make_unique<board::Board>(
      board::BoardOptions{state_->directory, CE_DRIVER_DIR, board::kPlatformRegistry, {}});
  if (!extraRegistry.empty()) {
    board::ImportResult imported = state_->board->registry().importText(extraRegistry);
    if (imported.status != ERROR_SUCCESS)
      throw std::runtime_error("extra registry, line " + std::to_string(imported.line) + ": " + imported.message);
  }
  state_->session = state_->board->openSession(static_cast<DWORD>(getpid()));
  ce::installPort(port ? port(state_->session) : state_->session);
  state_->board->loadBootDrivers();
}

TestBoard::~TestBoard() {
  state_->session->end();
  ce::installPort(nullptr);
  state_->board.reset();
  std::filesystem::remove_all(state_->directory);
  ce::setBoardDirectory({});
}

const std::filesystem::path& TestBoard::directory() const {
  return state_->directory;
}

board::Board& TestBoard::board() {
  return *state_->board;
}

}  // namespace testsupport
