// Feeds arbitrary bytes to the board's request decoder, as a hostile client could.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "board.h"
#include "request_handler.h"
#include "requests.h"

namespace {

struct FuzzBoard {
  FuzzBoard() {
    // Memory-backed when possible: registry changes are saved (and synced) on every request that makes one.
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    directory = base / ("board-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    board = std::make_unique<board::Board>(board::BoardOptions{directory, CE_DRIVER_DIR, board::kPlatformRegistry, {}});
    session = board->openSession(static_cast<DWORD>(getpid()));
  }
  ~FuzzBoard() {
    session->end();
    board.reset();
    std::filesystem::remove_all(directory);
  }
  std::filesystem::path directory;
  std::unique_ptr<board::Board> board;
  std::shared_ptr<board::Session> session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Waiting on an event and loading a driver block or change the board by design; everything else runs.
  const uint32_t op = size >= 4 ? data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24 : 0;
  if (op == uint32_t(ce::wire::Op::WaitEvent) || op == uint32_t(ce::wire::Op::ActivateDevice)) return -1;
  static FuzzBoard fuzz;
  board::RequestContext context{*fuzz.board, *fuzz.session, {}};
  board::answerRequest(context, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
