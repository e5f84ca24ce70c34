// The board's request path, measured: the round trip of one DeviceIoControl from this process through a
// board process to a driver that returns at once, beside a bare Unix-socket ping-pong between two
// processes; and the board's CPU use while idle.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <windows.h>

#include "board_dir.h"
#include "process.h"
#include "wire.h"

namespace {

using Clock = std::chrono::steady_clock;
// After sorting, index 10000 is the upper of the two middle samples, and index 19800 leaves 199
// slower ones above it.
constexpr int kRounds = 20000;

struct Figures {
  double median, p99;
};

// Times each round trip on its own rather than the whole run, because the percentiles need the
// single samples.
Figures measure(const std::function<void()>& roundTrip) {
  for (int i = 0; i < 1000; ++i) roundTrip();  // warm up
  std::vector<double> micros(kRounds);
  for (double& sample : micros) {
    auto start = Clock::now();
    roundTrip();
    sample = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  std::sort(micros.begin(), micros.end());
  return {micros[kRounds / 2], micros[kRounds * 99 / 100]};
}

// Reads a message, first watching the socket for up to `spin` as the board's request path does.
ssize_t readMessage(int fd, char* message, size_t size, std::chrono::microseconds spin) {
  const auto deadline = Clock::now() + spin;
  // poll with a zero timeout returns at once, so this loop burns CPU until data, a hang-up or an
  // error shows, or the deadline passes. A zero spin skips it, and the read below then sleeps
  // until the peer writes.
  for (pollfd ready{fd, POLLIN, 0}; spin.count() > 0 && poll(&ready, 1, 0) == 0 && Clock::now() < deadline;) {
  }
  return read(fd, message, size);
}

Figures socketPingPong(std::chrono::microseconds spin) {
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  pid_t child = fork();
  if (child == 0) {
    // The child drops its copy of the parent's end. If it kept it, its read would never report end
    // of file after the parent closes, and the echo loop would not finish.
    close(pair[0]);
    char message[16];
    while (readMessage(pair[1], message, sizeof message, spin) == sizeof message)
      (void)!write(pair[1], message, sizeof message);
    // _exit leaves without flushing the stdio buffers inherited from the parent or running its
    // exit handlers.
    _exit(0);
  }
  close(pair[1]);
  char message[16] = {};
  Figures figures = measure([&] {
    (void)!write(pair[0], message, sizeof message);
    readMessage(pair[0], message, sizeof message, spin);
  });
  // Closing comes before waitpid: it is what ends the child's loop, and the wait would otherwise
  // last forever.
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return figures;
}

double cpuSeconds(pid_t pid) {
  // The command name in this line stands in parentheses and may itself hold spaces or parentheses,
  // so the fields are counted from the last closing one.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  // The kernel counts in clock ticks: at 100 per second, 3 user and 2 system ticks give 0.05 s.
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main() {
  // Real time: the figures are the host's.
  testsupport::BoardProcess board(testsupport::BoardProcess::Clock::realTime);
  ce::setBoardDirectory(board.directory());
  std::ofstream(board.directory() / "echo.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Test\\echo]\n"
                                                   "\"Dll\"=\"echo.dll\"\n\"Prefix\"=\"ECH\"\n";
  // The key must be in the registry before the activation below names it; its Prefix is the ECH of
  // ECH1:.
  board.boardsim({"reg", "import", (board.directory() / "echo.reg").string()});
  if (!ActivateDeviceEx(u"\\Drivers\\Test\\echo", nullptr, 0, nullptr)) return std::puts("activation failed"), 1;
  HANDLE file = CreateFileW(u"ECH1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::puts("open failed"), 1;

  BYTE in[4] = {1, 2, 3, 4}, out[4];
  Figures board_ = measure([&] { DeviceIoControl(file, 1, in, sizeof in, out, sizeof out, nullptr, nullptr); });
  Figures bare = socketPingPong({});
  Figures watching = socketPingPong(ce::wire::kSpin);
  std::printf("DeviceIoControl through the board:      median %.1f us, p99 %.1f us\n", board_.median, board_.p99);
  std::printf("bare Unix-socket ping-pong, sleeping:   median %.1f us, p99 %.1f us\n", bare.median, bare.p99);
  std::printf("bare ping-pong, watching as the board:  median %.1f us, p99 %.1f us\n", watching.median, watching.p99);
  std::printf("ratio board / bare watching:            median %.2f, p99 %.2f\n", board_.median / watching.median,
              board_.p99 / watching.p99);
  CloseHandle(file);

  std::ifstream pidFile(board.directory() / "board.pid");
  pid_t pid = 0;
  pidFile >> pid;
  // Taking the difference of two readings leaves out the CPU time the board spent on the
  // measurements above.
  double before = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("board CPU while idle for 10 s:           %.3f s\n", cpuSeconds(pid) - before);
  return 0;
}
