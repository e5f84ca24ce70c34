/*
 * Decides which directory the process's board lives in, names the files inside it, and words what
 * a user is told about boards and programs. A directory set explicitly wins over the environment,
 * which is read afresh on each lookup. Setting one also drops the client connection, so that the
 * next call finds the new board. The clock marker's text is both built and parsed here, so the two
 * sides share one format.
 */
#include "board_dir.h"

#include "board_port.h"
#include "private_socket.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace ce {
namespace {

struct Directory {
  std::mutex lock;
  std::filesystem::path chosen;
};

// Allocated once and never freed, so threads and static destructors that still run at exit find a
// live mutex.
Directory& state() {
  static auto& directory = *new Directory;
  return directory;
}

constexpr char kCpuWord[] = "cpu ";

std::filesystem::path defaultDirectory() {
  // A variable that is set but empty counts as unset. A relative path is resolved against the
  // working directory at the time of the call.
  if (const char* dir = std::getenv("BOARDSIM_DIR"); dir && *dir) {
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(dir, failed);
    return failed ? std::filesystem::path(dir) : absolute;
  }
  // The user's runtime directory is private to the user by its nature; /tmp is shared with everyone.
  std::error_code failed;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && std::filesystem::is_directory(runtime, failed))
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
  // Called with the mutex released, as it is not recursive: a directory lookup by this thread from
  // in there would otherwise deadlock.
  forgetClientPort();
}

BoardFiles boardFiles(const std::filesystem::path& directory) {
  // The order must follow the fields of BoardFiles, which are filled by position: all are paths,
  // so a swap would still compile.
  return {directory / "board.sock",    directory / "can.sock",  directory / "registry.reg", directory / "debug.log",
          directory / "eeprom.img",    directory / "board.pid", directory / "board.lock",   directory / "board.out",
          directory / "virtual-clock", directory / "peer.lock"};
}

std::string whyNoBoard(const std::filesystem::path& directory) {
  if (std::string refused = posix::whyNotPrivate(directory); !refused.empty()) return refused;
  const std::filesystem::path socket = boardFiles(directory).requests;
  const bool denied = (::access(directory.c_str(), X_OK) != 0 && errno == EACCES) ||
                      (::access(socket.c_str(), W_OK) != 0 && errno == EACCES);
  if (denied) return "permission denied on " + socket.string() + " (a board of another user?)";
  return "no board answers in " + directory.string() + "; start one with: boardsim start --dir " + directory.string();
}

std::string programName(int pid) {
  // The command line's words, NUL-separated: the program's base name, and for boardsim its command.
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
  std::string program = words.empty() ? "" : words[0];
  std::string command = words.size() > 1 ? words[1] : "";
  // A cross build's program runs as "qemu-ARCH [options] -0 NAME PATH ARGUMENTS": it is NAME.
  if (std::filesystem::path(program).filename().string().starts_with("qemu-")) {
    auto given = std::find(words.begin(), words.end(), "-0");
    // In "qemu-arm -0 boardsim /opt/boardsim peer" four words are left from -0 on: given[1] is the
    // name and given[3] the command, which gives "boardsim peer". Without -0 the distance is 0 and
    // the emulator's own name stays.
    if (words.end() - given >= 3) {
      program = given[1];
      command = words.end() - given >= 4 ? given[3] : "";
    }
  }
  program = std::filesystem::path(program).filename().string();
  if (program == "boardsim" && !command.empty()) program += " " + command;
  return program;
}

std::string virtualClockMarker(std::optional<int> cpu) {
  return cpu ? "virtual\n" + std::string(kCpuWord) + std::to_string(*cpu) + "\n" : "virtual\n";
}

std::optional<int> virtualBoardCpu(const std::filesystem::path& directory) {
  std::ifstream marker(boardFiles(directory).clockMarker);
  for (std::string line; std::getline(marker, line);) {
    if (!line.starts_with(kCpuWord)) continue;
    try {
      // sizeof counts the terminating NUL, hence the minus 1: "cpu 3" loses 4 characters and gives
      // 3. Text that is no int makes stoi throw, which reads as no CPU.
      return std::stoi(line.substr(sizeof kCpuWord - 1));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace ce
