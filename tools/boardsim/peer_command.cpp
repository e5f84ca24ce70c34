// boardsim peer: the PC peer on the board's CAN bus, until Ctrl-C or, with --once, for one test.
#include <signal.h>

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <system_error>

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

}  // namespace

int peerCommand(const std::vector<std::string>& original) {
  Arguments args = original;
  const bool once = takeFlag(args, "--once");
  const bool quiet = takeFlag(args, "--quiet");
  const std::filesystem::path dir = takeBoardDirectory(args);
  if (!args.empty()) return fail("peer", "unexpected argument '" + args.front() + "'");
  stopOnSignals();
  try {
    peer::PeerStation station(dir, stopRequested);
    peer::Output output([](std::string_view line) { std::cout << line << std::endl; }, quiet);
    return peer::runPeer(station, output, {once});
  } catch (const std::system_error& error) {
    return fail("peer", std::string(error.what()) + " (is a board running? boardsim start --dir " + dir.string() + ")");
  } catch (const std::runtime_error& error) {
    return fail("peer", error.what());
  }
}
