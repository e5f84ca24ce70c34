/*
 * Keeps recent busy spans one by one and folds older ones into a running sum, so that totals stay
 * cheap while the last window can still be cut exactly.
 */
#include "busy_time.h"

#include <algorithm>

namespace can {

std::chrono::nanoseconds BusySpans::upTo(ce::clock::TimePoint t) const {
  if (t <= start || count == 0) return std::chrono::nanoseconds(0);
  const auto elapsed = t - start;
  // A zero period gives no whole periods instead of a division by zero. With count 2, length 3,
  // period 10 and t 14 after start: 3 + min(3, 4) = 6.
  const std::uint64_t whole = period.count() > 0 ? static_cast<std::uint64_t>(elapsed / period) : 0;
  if (whole >= count) return static_cast<std::int64_t>(count) * length;
  return static_cast<std::int64_t>(whole) * length +
         std::min(length, elapsed - static_cast<std::int64_t>(whole) * period);
}

ce::clock::TimePoint BusySpans::end() const {
  return start + static_cast<std::int64_t>(count - 1) * period + length;
}

void BusyTime::add(const BusySpans& spans, ce::clock::TimePoint now) {
  if (spans.count == 0 || spans.length.count() <= 0) return;
  // Frames back to back make one span, so that a full bus keeps few.
  if (!recent_.empty() && recent_.back().count == 1 && spans.count == 1 && spans.start <= recent_.back().end() &&
      spans.start >= recent_.back().start) {
    BusySpans& last = recent_.back();
    // Overlap counts once: 0 to 10 joined by 8 to 15 becomes 0 to 15.
    last.length = std::max(last.end(), spans.start + spans.length) - last.start;
  } else {
    recent_.push_back(spans);
  }
  while (!recent_.empty() && recent_.front().end() + kWindow < now) {
    retired_ += recent_.front().upTo(recent_.front().end());
    recent_.pop_front();
  }
}

BusyTime::Figures BusyTime::figures(ce::clock::TimePoint now, const std::vector<BusySpans>& ongoing) const {
  // Retired spans ended more than kWindow before some add, so for a now no earlier than that they
  // belong in the total only.
  Figures figures{retired_, std::chrono::nanoseconds(0)};
  const auto count = [&](const BusySpans& spans) {
    figures.total += spans.upTo(now);
    figures.lastWindow += spans.upTo(now) - spans.upTo(now - kWindow);
  };
  std::for_each(recent_.begin(), recent_.end(), count);
  std::for_each(ongoing.begin(), ongoing.end(), count);
  return figures;
}

}  // namespace can
