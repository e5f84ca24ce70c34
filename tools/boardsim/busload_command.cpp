// boardsim busload: the CAN bus's load, a line per interval of the board's time until Ctrl-C: the wire's
// busy time over the interval (bits on the wire over bit time), the frames sent and the error frames in it.
#include <cstdio>
#include <memory>

#include "board_clock.h"
#include "client_port.h"
#include "commands.h"

int busloadCommand(std::chrono::milliseconds interval) {
  // The intervals are the board's: on a virtual clock they pass as its time does.
  ce::followBoardClock();
  const auto board = std::dynamic_pointer_cast<ce::ClientPort>(ce::port());
  if (!board) return 1;  // the platform has said why
  ce::wire::call::BusLoad::Answer last;
  const auto ask = [&](ce::wire::call::BusLoad::Answer& answer) {
    const ce::Reply reply = board->canBusLoad(answer);
    return reply.value != 0;
  };
  if (!ask(last)) return fail("busload", "the board has no CAN bus, or has gone");
  const ce::clock::TimePoint start{std::chrono::nanoseconds(last.now)};
  for (std::int64_t k = 1;; ++k) {
    ce::clock::sleepUntil(start + k * interval);
    ce::wire::call::BusLoad::Answer now;
    if (!ask(now)) return fail("busload", "the board has gone");
    const double time = static_cast<double>(now.now - last.now);
    // A reader that falls behind must not hold a virtual clock.
    const ce::clock::Outside writing;
    std::printf("load %.1f %%, %llu frames, %llu error frames\n",
                time > 0 ? 100.0 * static_cast<double>(now.busy - last.busy) / time : 0.0,
                static_cast<unsigned long long>(now.frames - last.frames),
                static_cast<unsigned long long>(now.errorFrames - last.errorFrames));
    std::fflush(stdout);
    last = now;
  }
}
