// start, stop, status and log, and serve: the board process itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include "private_socket.h"
#include "server.h"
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

// Held for the board's life; a board that dies releases it with its process.
int lockBoard(const fs::path& dir) {
  int fd = open((dir / "board.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool boardAnswers(const fs::path& dir) {
  int fd = ce::connectToBoard(ce::boardSocketPath(dir));
  if (fd < 0) return false;
  close(fd);
  return true;
}

fs::path ownExecutable() {
  return fs::read_symlink("/proc/self/exe");
}

// The CAN bus part of `boardsim status`: one line for the bus, one per station.
std::string describeBus(can::CanBus& bus) {
  const can::BusReport report = bus.report(bus.lock());
  std::ostringstream out;
  out << "CAN bus: " << report.sent << " frames sent, " << report.cutShort << " cut short, " << report.dropped
      << " dropped by a full receiver, " << report.stations.size()
      << (report.stations.size() == 1 ? " station" : " stations") << "\n";
  for (const can::BusReport::Attached& station : report.stations) {
    out << "  " << (station.name.empty() ? "station" : station.name);
    if (station.pid != 0) {
      const std::string program = ce::programName(station.pid);
      out << " of pid " << station.pid << (program.empty() ? "" : " (" + program + ")");
    }
    switch (station.listening) {
      case can::Listening::off:
        out << ": off the bus, " << station.bitrate << " bit/s";
        break;
      case can::Listening::on:
        out << ": " << station.bitrate << " bit/s";
        break;
      case can::Listening::monitor:
        out << ": listening to every bit rate";
        break;
    }
    if (station.loopback) out << ", loopback";
    out << "\n";
  }
  return out.str();
}

// The clock line of `boardsim status`.
std::string describeClock() {
  const ce::clock::VirtualClock* clock = ce::clock::virtualClock();
  if (!clock) return "clock: real time\n";
  const auto report = clock->report();
  char line[160];
  std::snprintf(line, sizeof line, "clock: virtual, at %.6f s (%d running, %zu waiting)\n",
                std::chrono::duration<double>(report.now.time_since_epoch()).count(), report.running, report.parked);
  return line;
}

// How `boardsim status` names a boot driver that failed, and what `boardsim start` looks for.
constexpr std::string_view kDidNotStart = "did not start: ";

std::string describeFailures(const std::vector<board::BootActivation>& failed) {
  std::string text;
  for (const board::BootActivation& activation : failed)
    text += std::string(kDidNotStart) + "HKEY_LOCAL_MACHINE\\" + ce::utf16ToUtf8(activation.key) + " (" +
            win32ErrorName(activation.reply.error) + "; boardsim log says more)\n";
  return text;
}

board::Server* runningServer = nullptr;

extern "C" void stopOnSignal(int) {
  if (runningServer) runningServer->stop();
}

}  // namespace

bool boardReachable() {
  return ce::port() != nullptr;
}

int fail(const std::string& command, const std::string& message) {
  std::cerr << "boardsim " << command << ": " << message << "\n";
  return 1;
}

std::string win32ErrorName(DWORD error) {
  switch (error) {
    case ERROR_INVALID_FUNCTION:
      return "not a request this device knows";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_FOUND:
      return "not found";
    case ERROR_PATH_NOT_FOUND:
      return "path not found";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_INVALID_HANDLE:
      return "invalid handle";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_NOT_READY:
      return "device not ready";
    case ERROR_GEN_FAILURE:
      return "the device failed";
    case ERROR_SHARING_VIOLATION:
      return "in use by another";
    case ERROR_NOT_SUPPORTED:
      return "not supported";
    case ERROR_DEV_NOT_EXIST:
      return "no such device";
    case ERROR_INVALID_PARAMETER:
      return "invalid parameter";
    case ERROR_DISK_FULL:
      return "no room left";
    case ERROR_INSUFFICIENT_BUFFER:
      return "buffer too small";
    case ERROR_INVALID_NAME:
      return "invalid name";
    case ERROR_MOD_NOT_FOUND:
      return "driver library not found";
    case ERROR_BUSY:
    case ERROR_DEVICE_IN_USE:
      return "busy";
    case ERROR_ALREADY_EXISTS:
      return "already exists";
    case ERROR_OPERATION_ABORTED:
      return "aborted";
    case ERROR_INVALID_DATA:
      return "its data is damaged";
    case ERROR_IO_DEVICE:
      return "I/O error on the device";
    case ERROR_TIMEOUT:
      return "timed out";
    case ERROR_DEVICE_NOT_AVAILABLE:
      return "device not available";
    default:
      return "error " + std::to_string(error);
  }
}

int serveCommand(const BoardOptions& options) {
  const fs::path dir = ce::boardDirectory();
  if (!preparePrivateDirectory("serve", dir)) return 1;
  const int lock = lockBoard(dir);
  if (lock < 0) return fail("serve", "a board is already running in " + dir.string());
  if (!posix::replaceFile(dir / "board.pid", std::to_string(getpid()) + "\n"))
    return fail("serve", "cannot write " + (dir / "board.pid").string() + ": " + std::strerror(errno));
  try {
    board::MachineOptions wiring;
    wiring.directory = dir;
    wiring.driverDirectory = ownExecutable().parent_path().parent_path() / "drivers";
    if (options.virtualClock) wiring.virtualClockStart = std::chrono::milliseconds(options.clockStart);
    wiring.paced = !options.unpaced;
    wiring.moreStatus = [](board::Machine& machine) {
      return describeClock() + describeFailures(machine.failedDrivers()) + describeBus(machine.canBus());
    };
    board::Machine machine(std::move(wiring));
    board::Server server(machine.board());
    runningServer = &server;
    signal(SIGINT, stopOnSignal);
    signal(SIGTERM, stopOnSignal);
    std::printf("board serving in %s\n", dir.c_str());
    std::fflush(stdout);
    server.run();
    runningServer = nullptr;
    // Ending the drivers waits for their threads, which take part.
    const ce::clock::Participant ending;
    machine.stop();
  } catch (const std::exception& error) {
    return fail("serve", error.what());
  }
  close(lock);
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
    if (line.starts_with(kDidNotStart))
      status = fail("start", "the board runs, but " + std::string(line.substr(kDidNotStart.size())) + " did not start");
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
  const fs::path output = dir / "board.out";
  const std::string self = ownExecutable().string();
  pid_t child = fork();
  if (child < 0) return fail("start", std::string("cannot fork: ") + std::strerror(errno));
  if (child == 0) {
    setsid();
    int null = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<std::string> argv{"boardsim", "serve", "--dir", dir.string()};
    if (options.unpaced) argv.push_back("--unpaced");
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
  for (auto waited = 0ms; waited < 10s; waited += 20ms) {
    int lock = lockBoard(dir);
    if (lock >= 0) {
      close(lock);
      std::printf("board stopped in %s\n", dir.c_str());
      return 0;
    }
    std::this_thread::sleep_for(20ms);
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
  std::printf("running: %s", text.c_str());
  const int backlight = printBacklight();
  return printUsbFunction() | backlight;
}

// The file's identity, to tell when the board has begun a new log in its place.
std::optional<std::uintmax_t> fileIdentity(const fs::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(status.st_ino);
}

int logCommand(bool follow) {
  const fs::path dir = ce::boardDirectory();
  const fs::path file = dir / "debug.log";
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
