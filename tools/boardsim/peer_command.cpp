// boardsim peer: the PC peer on the board's CAN bus, until Ctrl-C or, with --once, for one test.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "board_dir.h"
#include "commands.h"
#include "peer.h"

namespace {

// Lock-free, so that the signal handler may set it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void requestStop(int) {
  stopRequested = true;
}

void stopOnSignals() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  // A second Ctrl-C ends the peer at once, even in the middle of a test.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Two peers on one bus would both answer every command frame and both send the test's frames, so the
// console's tests would fail for no fault of the board. The lock is held while the peer runs and goes
// with its process; the file names the holder.
class PeerLock {
 public:
  explicit PeerLock(const std::filesystem::path& dir)
      : path_(ce::boardFiles(dir).peerLock),
        fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
        openError_(fd_ < 0 ? errno : 0) {}
  ~PeerLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PeerLock(const PeerLock&) = delete;
  PeerLock& operator=(const PeerLock&) = delete;

  // An empty string once held; else why not.
  std::string take() {
    if (openError_ == ENOENT || openError_ == EACCES) return ce::whyNoBoard(path_.parent_path());
    if (fd_ < 0) return "cannot open " + path_.string() + ": " + std::strerror(openError_);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return "cannot lock " + path_.string() + ": " + std::strerror(errno);
      std::ifstream file(path_);
      int holder = 0;
      file >> holder;
      return "another peer (pid " + std::to_string(holder) + ") is already on the bus of " +
             path_.parent_path().string() + "; two would both answer every command frame";
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != ssize_t(pid.size()))
      return "cannot write " + path_.string() + ": " + std::strerror(errno);
    return {};
  }

 private:
  std::filesystem::path path_;
  int fd_;
  int openError_;
};

}  // namespace

int peerCommand(bool once, bool quiet) {
  const std::filesystem::path dir = ce::boardDirectory();
  PeerLock lock(dir);
  if (std::string refused = lock.take(); !refused.empty()) return fail("peer", refused);
  stopOnSignals();
  try {
    peer::PeerStation station(dir, stopRequested);
    peer::Output output([](std::string_view line) { std::cout << line << std::endl; }, quiet,
                        [&station] { return station.now(); });
    return peer::runPeer(station, output, {once});
  } catch (const std::system_error& error) {
    return fail("peer", whyNoBus(error, dir));
  } catch (const std::runtime_error& error) {
    return fail("peer", error.what());
  }
}
