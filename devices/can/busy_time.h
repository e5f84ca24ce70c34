// How long the bus has been busy: frames, failed attempts, error frames and a shorted line, each for the
// time it holds the wire, so that the load is bits on the wire over bit time, stuffing and intermission
// included. The spans of the last second are kept, so that the load over it is exact.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "board_clock.h"

namespace can {

// `count` busy spans of `length`, one every `period` from `start`: a frame, or a run of failed attempts.
struct BusySpans {
  ce::clock::TimePoint start;
  std::chrono::nanoseconds length;
  std::uint64_t count = 1;
  std::chrono::nanoseconds period{0};

  // Busy time from `start` up to `t`.
  std::chrono::nanoseconds upTo(ce::clock::TimePoint t) const;
  ce::clock::TimePoint end() const;
};

class BusyTime {
 public:
  static constexpr std::chrono::seconds kWindow{1};

  explicit BusyTime(ce::clock::TimePoint since) : since_(since) {}

  // Spans that have ended or are under way at `now`.
  void add(const BusySpans& spans, ce::clock::TimePoint now);

  struct Figures {
    std::chrono::nanoseconds total;       // since `since`
    std::chrono::nanoseconds lastWindow;  // in the kWindow before now
  };
  // Up to `now`, with what is on the wire then (`ongoing`, not added yet).
  Figures figures(ce::clock::TimePoint now, const std::vector<BusySpans>& ongoing) const;
  ce::clock::TimePoint since() const { return since_; }

 private:
  ce::clock::TimePoint since_;
  std::deque<BusySpans> recent_;  // those that end within kWindow of the last add, or later
  std::chrono::nanoseconds retired_{0};
};

}  // namespace can
