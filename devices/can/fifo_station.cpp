/*
 * Queues frames under the bus lock and offers the front one until it is reported sent; receptions,
 * error frames and the hold query go to optional callbacks. The setters and send() take the bus
 * lock themselves, whereas the overrides take none, though they work on the same queue and names.
 * A frame therefore passes from send() through offer() to sent(), which removes it.
 */
#include "fifo_station.h"

#include <algorithm>

namespace can {

FifoStation::FifoStation(CanBus& bus, const BitTiming& timing, Listening listening, std::size_t capacity,
                         Receiver receiver, SentHook sentHook, Backlog backlog, ErrorReceiver errorReceiver)
    : capacity_(capacity),
      receiver_(std::move(receiver)),
      sentHook_(std::move(sentHook)),
      backlog_(std::move(backlog)),
      errorReceiver_(std::move(errorReceiver)),
      port_(bus, *this, timing, listening) {}

// A rate without a valid default timing makes value() throw before the port is built.
FifoStation::FifoStation(CanBus& bus, std::uint32_t bitrate, Listening listening, std::size_t capacity,
                         Receiver receiver, SentHook sentHook, Backlog backlog, ErrorReceiver errorReceiver)
    : FifoStation(bus, defaultTiming(bitrate, kDefaultSamplePointPermille).value(), listening, capacity,
                  std::move(receiver), std::move(sentHook), std::move(backlog), std::move(errorReceiver)) {}

bool FifoStation::send(const CanFrame& frame) {
  const auto held = port_.bus().lock();
  // A frame on offer still counts against the capacity, as it leaves the queue only in sent().
  if (queue_.size() >= capacity_) return false;
  queue_.push_back({frame, Clock::now()});
  port_.changed(held);
  return true;
}

bool FifoStation::setBitrate(std::uint32_t bitrate, std::uint32_t samplePointPermille) {
  const auto timing = defaultTiming(bitrate, samplePointPermille);
  if (!timing) return false;
  port_.setTiming(*timing, port_.bus().lock());
  return true;
}

void FifoStation::setName(std::string description, std::vector<std::string> names) {
  const auto held = port_.bus().lock();
  name_ = std::move(description);
  names_ = std::move(names);
}

bool FifoStation::answersTo(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::string FifoStation::describe() const {
  return name_.empty() ? "station" : name_;
}

void FifoStation::setListening(Listening listening) {
  port_.setListening(listening, port_.bus().lock());
}

std::optional<Offer> FifoStation::offer(TimePoint at) {
  // A frame stamped later than `at` is not offered yet, and since only the front is looked at, it
  // holds back those behind it.
  if (queue_.empty() || queue_.front().at > at) return std::nullopt;
  return Offer{queue_.front().frame, 0};
}

std::optional<TimePoint> FifoStation::firstQueued() {
  if (queue_.empty()) return std::nullopt;
  return queue_.front().at;
}

void FifoStation::sent(std::uint64_t, TimePoint end) {
  // Copied before the pop, which destroys the queued one; the queue must not be empty here.
  const CanFrame frame = queue_.front().frame;
  queue_.pop_front();
  if (sentHook_) sentHook_(frame, end);
}

void FifoStation::receive(const CanFrame& frame, TimePoint end) {
  if (receiver_) receiver_(frame, end);
}

void FifoStation::errorFrame(const ErrorFrameReport& report, TimePoint end) {
  if (errorReceiver_) errorReceiver_(report, end);
}

std::optional<TimePoint> FifoStation::holdsUntil() {
  return backlog_ ? backlog_() : std::nullopt;
}

}  // namespace can
