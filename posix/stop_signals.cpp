/*
 * Routes two signals to one StopEvent through an atomic pointer, since a signal handler receives
 * no context of its own.
 */
#include "stop_signals.h"

#include <signal.h>

#include <atomic>
#include <stdexcept>

namespace posix {
namespace {

std::atomic<StopEvent*> signalled{nullptr};
static_assert(std::atomic<StopEvent*>::is_always_lock_free, "read in a signal handler");

extern "C" void raiseStop(int) {
  if (StopEvent* stop = signalled.load()) stop->raise();
}

}  // namespace

StopOnSignals::StopOnSignals(StopEvent& stop, bool secondEnds) {
  StopEvent* none = nullptr;
  // The pointer is claimed before the handlers go in, so the first signal already finds its stop.
  if (!signalled.compare_exchange_strong(none, &stop)) throw std::logic_error("signals raise one stop at a time");
  struct sigaction action {};
  action.sa_handler = raiseStop;
  // SA_RESETHAND restores a signal's default action once its handler has been entered.
  action.sa_flags = SA_RESTART | (secondEnds ? SA_RESETHAND : 0);
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

StopOnSignals::~StopOnSignals() {
  signalled = nullptr;
}

}  // namespace posix
