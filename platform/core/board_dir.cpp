#include "board_dir.h"

#include "board_port.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace ce {
namespace {

struct Directory {
  std::mutex lock;
  std::filesystem::path chosen;
};

Directory& state() {
  static auto& directory = *new Directory;
  return directory;
}

std::filesystem::path defaultDirectory() {
  if (const char* dir = std::getenv("BOARDSIM_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::filesystem::path(runtime) / "boardsim";
  return "/tmp/boardsim-" + std::to_string(getuid());
}

}  // namespace

std::filesystem::path boardDirectory() {
  std::lock_guard guard(state().lock);
  return state().chosen.empty() ? defaultDirectory() : state().chosen;
}

void setBoardDirectory(std::filesystem::path directory) {
  {
    std::lock_guard guard(state().lock);
    state().chosen = std::move(directory);
  }
  forgetClientPort();
}

std::filesystem::path boardSocketPath(const std::filesystem::path& directory) {
  return directory / "board.sock";
}

}  // namespace ce
