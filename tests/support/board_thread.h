// A thread of a test's own beside the test's thread, which calls the platform or waits on the board's
// clock as a platform thread does. On a virtual board it takes part from its start: its token is taken
// before it starts, so that the clock cannot pass it by while it gets going. Whoever waits for its result
// gives its own token up meanwhile, so that the clock moves for the thread's waits.
//
//   testsupport::BoardThread peer([&] { return station.Receive(); });
//   ...
//   const auto heard = peer.get();
#pragma once

#include <future>
#include <type_traits>
#include <utility>

#include "board_clock.h"

namespace testsupport {

template <class Result>
class BoardThread {
 public:
  template <class Work>
  explicit BoardThread(Work work) {
    ce::clock::VirtualClock* clock = ce::clock::virtualClock();
    if (clock) clock->hold();
    future_ = std::async(std::launch::async, [clock, work = std::move(work)]() mutable {
      const TokenBack back{clock};
      return work();
    });
  }
  // A test that fails before it asks for the result still waits for the thread, which uses its state.
  ~BoardThread() {
    if (!future_.valid()) return;
    const ce::clock::Outside waiting;
    future_.wait();
  }
  BoardThread(const BoardThread&) = delete;
  BoardThread& operator=(const BoardThread&) = delete;

  Result get() {
    const ce::clock::Outside waiting;
    return future_.get();
  }

 private:
  struct TokenBack {
    ce::clock::VirtualClock* clock;
    ~TokenBack() {
      if (clock) clock->release();
    }
  };

  std::future<Result> future_;
};

template <class Work>
BoardThread(Work) -> BoardThread<std::invoke_result_t<Work>>;

}  // namespace testsupport
