// A thread of a test's own beside the test's thread, which calls the platform or waits on the board's
// clock as a platform thread does. On a virtual board it takes part from its start
// (ce::clock::startParticipant), so that the clock cannot pass it by while it gets going. Whoever waits for
// its result gives its own token up meanwhile, so that the clock moves for the thread's waits.
//
//   testsupport::BoardThread peer([&] { return station.Receive(); });
//   ...
//   const auto heard = peer.get();
#pragma once

#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "board_clock.h"

namespace testsupport {

template <class Result>
class BoardThread {
 public:
  template <class Work>
  explicit BoardThread(Work work) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    result_ = task->get_future();
    thread_ = ce::clock::startParticipant([task] { (*task)(); });
  }
  // A test that fails before it asks for the result still waits for the thread, which uses its state.
  ~BoardThread() { join(); }
  BoardThread(const BoardThread&) = delete;
  BoardThread& operator=(const BoardThread&) = delete;

  Result get() {
    join();
    return result_.get();
  }

 private:
  void join() {
    if (!thread_.joinable()) return;
    const ce::clock::Outside waiting;
    thread_.join();
  }

  std::future<Result> result_;
  std::thread thread_;
};

template <class Work>
BoardThread(Work) -> BoardThread<std::invoke_result_t<Work>>;

}  // namespace testsupport
