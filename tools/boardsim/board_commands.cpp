// start, stop, status and log, and serve: the board process itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

#include <windows.h>

#include "board.h"
#include "board_clock.h"
#include "board_dir.h"
#include "machine.h"
#include "client_port.h"
#include "commands.h"
#include "file_writes.h"
#include "own_programs.h"
#include "pid_lock.h"
#include "private_socket.h"
#include "server.h"
#include "stop_signals.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The board's directory holds its socket and registry: it must be the user's own and closed to others.
bool preparePrivateDirectory(const std::string& command, const fs::path& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(command, "cannot create " + dir.string() + ": " + std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) {
    fail(command, "cannot read " + dir.string() + ": " + std::strerror(errno));
    return false;
  }
  if (std::string refused = posix::whyNotPrivate(dir, info, getuid()); !refused.empty()) {
    fail(command, refused);
    return false;
  }
  return true;
}

// Held for the board's life; a board that dies releases it with its process. Null while a board holds it.
std::optional<posix::PidLock> lockBoard(const fs::path& dir) {
  posix::PidLock lock(ce::boardFiles(dir).lock);
  if (!lock.take()) return std::nullopt;
  return lock;
}

bool boardAnswers(const fs::path& dir) {
  return bool(posix::UniqueFd(ce::connectToBoard(ce::boardFiles(dir).requests)));
}

fs::path ownExecutable() {
  return fs::read_symlink("/proc/self/exe");
}

}  // namespace

bool boardReachable() {
  return ce::port() != nullptr;
}

int fail(const std::string& command, const std::string& message) {
  std::cerr << "boardsim " << command << ": " << message << "\n";
  return 1;
}

int serveCommand(const BoardOptions& options) {
  const fs::path dir = ce::boardDirectory();
  if (!preparePrivateDirectory("serve", dir)) return 1;
  try {
    auto lock = lockBoard(dir);
    if (!lock) return fail("serve", "a board is already running in " + dir.string());
    lock->nameHolder();
    const fs::path pidFile = ce::boardFiles(dir).pid;
    if (!posix::replaceFile(pidFile, std::to_string(getpid()) + "\n"))
      return fail("serve", "cannot write " + pidFile.string() + ": " + std::strerror(errno));
    board::MachineOptions wiring;
    wiring.directory = dir;
    wiring.driverDirectory =
        options.drivers.empty() ? ownExecutable().parent_path().parent_path() / "drivers" : fs::path(options.drivers);
    if (options.virtualClock) wiring.virtualClockStart = std::chrono::milliseconds(options.clockStart);
    wiring.paced = !options.unpaced;
    wiring.busLengthMetres = options.busLengthMetres;
    wiring.loopDelay = std::chrono::nanoseconds(options.loopDelayNs);
    board::Machine machine(std::move(wiring));
    board::Server server(machine.board());
    {
      const posix::StopOnSignals signals(server.stopEvent());
      std::printf("board serving in %s\n", dir.c_str());
      std::fflush(stdout);
      server.run();
    }
    // Ending the drivers waits for their threads, which take part.
    const ce::clock::Participant ending;
    machine.stop();
  } catch (const std::exception& error) {
    return fail("serve", error.what());
  }
  return 0;
}

// A board whose boot drivers did not all start runs, but not as configured: that is a failed start.
int reportBootFailures(const fs::path& dir) {
  std::string why, text;
  auto board = ce::ClientPort::connect(dir, &why);
  if (!board) return fail("start", why);
  if (!board->boardStatus(text)) return fail("start", "the board in " + dir.string() + " did not answer");
  int status = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with(board::kDidNotStart))
      status = fail("start",
                    "the board runs, but " + std::string(line.substr(board::kDidNotStart.size())) + " did not start");
  }
  return status;
}

int startCommand(const BoardOptions& options) {
  const fs::path dir = ce::boardDirectory();
  if (!preparePrivateDirectory("start", dir)) return 1;
  if (boardAnswers(dir)) {
    std::printf("a board is already running in %s\n", dir.c_str());
    return 0;
  }
  const fs::path output = ce::boardFiles(dir).output;
  const std::string self = ownExecutable().string();
  pid_t child = fork();
  if (child < 0) return fail("start", std::string("cannot fork: ") + std::strerror(errno));
  if (child == 0) {
    // Away from the terminal's signals either way: a session of its own, or for a virtual board a process
    // group of its own in its starter's session. It and its clients hand over to each other many times per
    // frame, and where the scheduler groups processes by session, each hand-over between two groups costs
    // more (a full-rate test switched threads 5.5 million times instead of 4.3; the plain virtual-clock
    // tests took 4 % longer).
    if (options.virtualClock)
      setpgid(0, 0);
    else
      setsid();
    int null = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<std::string> argv{"boardsim", "serve", "--dir", dir.string()};
    if (!options.drivers.empty()) argv.insert(argv.end(), {"--drivers", options.drivers});
    if (options.unpaced) argv.push_back("--unpaced");
    argv.insert(argv.end(), {"--bus-length", std::to_string(options.busLengthMetres), "--loop-delay",
                             std::to_string(options.loopDelayNs)});
    if (options.virtualClock) {
      argv.insert(argv.end(), {"--clock", "virtual", "--clock-start", std::to_string(options.clockStart)});
    }
    posix::execOwnProgram(self, argv);
    _exit(127);
  }
  for (auto waited = 0ms; waited < 10s; waited += 20ms) {
    if (boardAnswers(dir)) {
      std::printf("board started in %s (pid %d)\n", dir.c_str(), child);
      return reportBootFailures(dir);
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::ifstream log(output);
      std::cerr << log.rdbuf();
      return fail("start", "the board did not start (its output is above and in " + output.string() + ")");
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(child, SIGTERM);
  return fail("start", "the board did not answer within 10 s; see " + output.string());
}

int stopCommand() {
  const fs::path dir = ce::boardDirectory();
  std::string why;
  auto board = ce::ClientPort::connect(dir, &why);
  if (!board) return fail("stop", why);
  board->stopBoard();
  board.reset();
  // The board is gone once its lock is free.
  try {
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
      if (lockBoard(dir)) {
        std::printf("board stopped in %s\n", dir.c_str());
        return 0;
      }
      std::this_thread::sleep_for(20ms);
    }
  } catch (const std::system_error& error) {
    return fail("stop", error.what());
  }
  return fail("stop", "the board in " + dir.string() + " did not stop within 10 s");
}

int statusCommand() {
  const fs::path dir = ce::boardDirectory();
  std::string why;
  auto board = ce::ClientPort::connect(dir, &why);
  if (!board) return fail("status", why);
  std::string text;
  if (!board->boardStatus(text)) return fail("status", "the board in " + dir.string() + " did not answer");
  // A part that could not say is this command's failure; the rest is shown.
  std::string shown;
  int status = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = rest.substr(0, std::min(rest.size(), rest.find('\n') + 1));
    rest.remove_prefix(line.size());
    if (!line.starts_with(board::kStatusFailed)) {
      shown += line;
      continue;
    }
    std::string_view failure = line.substr(board::kStatusFailed.size());
    if (failure.ends_with('\n')) failure.remove_suffix(1);
    status = fail("status", std::string(failure));
  }
  std::printf("running: %s", shown.c_str());
  return status;
}

// The file's identity, to tell when the board has begun a new log in its place.
std::optional<std::uintmax_t> fileIdentity(const fs::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(status.st_ino);
}

int logCommand(bool follow) {
  const fs::path dir = ce::boardDirectory();
  const fs::path file = ce::boardFiles(dir).debugLog;
  std::ifstream log(file, std::ios::binary);
  if (!log) return fail("log", "no debug log in " + dir.string());
  std::optional<std::uintmax_t> reading = fileIdentity(file);
  std::string chunk(4096, '\0');
  while (true) {
    log.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::cout.write(chunk.data(), log.gcount()).flush();
    if (log.gcount() > 0) continue;
    if (!follow) return 0;
    log.clear();
    // A full log moves to debug.log.1 once this one has been read to its end: go on with the new one.
    if (const auto now = fileIdentity(file); now && now != reading) {
      log = std::ifstream(file, std::ios::binary);
      reading = now;
      continue;
    }
    std::this_thread::sleep_for(100ms);
  }
}
