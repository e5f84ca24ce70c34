// boardsim peer: the PC peer on the board's CAN bus, until Ctrl-C or, with --once, for one test.
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "board_dir.h"
#include "commands.h"
#include "peer.h"
#include "pid_lock.h"
#include "stop_signals.h"

namespace {

// Two peers on one bus would both answer every command frame and both send the test's frames, so the
// console's tests would fail for no fault of the board. The lock is held while the peer runs and goes
// with its process; the file names the holder. An empty string once held; else why not.
std::string lockPeer(std::optional<posix::PidLock>& lock, const std::filesystem::path& dir) {
  const std::filesystem::path file = ce::boardFiles(dir).peerLock;
  try {
    lock.emplace(file);
    if (!lock->take()) {
      return "another peer (pid " + std::to_string(lock->holder()) + ") is already on the bus of " + dir.string() +
             "; two would both answer every command frame";
    }
    lock->nameHolder();
    return {};
  } catch (const std::system_error& error) {
    if (!lock && (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::permission_denied))
      return ce::whyNoBoard(dir);
    return error.what();
  }
}

}  // namespace

int peerCommand(bool once, bool quiet, std::uint32_t samplePointPermille) {
  const std::filesystem::path dir = ce::boardDirectory();
  std::optional<posix::PidLock> lock;
  if (std::string refused = lockPeer(lock, dir); !refused.empty()) return fail("peer", refused);
  try {
    posix::StopEvent stop;
    // A second Ctrl-C ends the peer at once, even in the middle of a test.
    const posix::StopOnSignals signals(stop, true);
    peer::PeerStation station(dir, stop.flag(), samplePointPermille);
    peer::Output output([](std::string_view line) { std::cout << line << std::endl; }, quiet,
                        [&station] { return station.now(); });
    return peer::runPeer(station, output, {once});
  } catch (const std::system_error& error) {
    return fail("peer", whyNoBus(error, dir));
  } catch (const std::runtime_error& error) {
    return fail("peer", error.what());
  }
}
