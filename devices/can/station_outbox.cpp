#include "station_outbox.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <windows.h>

namespace can {

namespace {

// Frames heard, and the count of frames sent, go out in batches, as a PC's CAN interface reports them:
// waking the client's threads for every frame would take the CPU that the bus's other stations need.
// Answers to requests go out at once.
constexpr auto kBatchTime = std::chrono::milliseconds(1);
constexpr std::size_t kBatch = 128;
// Frames on their way to a slow client. While they fill it, the client's station holds the bus; a client
// that stops reading loses what does not fit, alone (ReceiveBacklog).
constexpr std::size_t kOutbox = 8192;

}  // namespace

StationOutbox::StationOutbox(CanBus& bus, ce::clock::VirtualClock* clock, int socket)
    : bus_(bus), clock_(clock), socket_(socket), backlog_(kOutbox), writer_([this] { writeLoop(); }) {}

StationOutbox::~StationOutbox() {
  writer_.join();
}

void StationOutbox::welcome(const wire::Message& welcome, bool monitor) {
  std::lock_guard held(mutex_);
  monitor_ = monitor;
  writing_ = true;
  queueAnswer(welcome);
}

void StationOutbox::welcomed() {
  {
    std::lock_guard held(mutex_);
    writing_ = false;
    if (!clock_) ready_.notify_one();
  }
  sendNow();
}

void StationOutbox::answer(const wire::Message& message) {
  {
    std::lock_guard held(mutex_);
    queueAnswer(message);
  }
  sendNow();
}

// In real time a monitor that falls behind loses frames, counted, as an analyser does. In virtual time
// it loses none: the bus may hand it a whole run of error frames at once, so its outbox takes them all,
// and while it holds more than kOutbox the board's time stands still (a token of the outbox's) until
// the monitor has read them. The caller holds a token too, so the clock cannot have moved meanwhile.
bool StationOutbox::deliver(const wire::Message& message, const UnderLock& posted) {
  bool holdClock = false;
  {
    std::lock_guard held(mutex_);
    if (clock_ && monitor_) {
      holdClock = !holdingClock_ && outbox_.size() >= kOutbox;
      holdingClock_ = holdingClock_ || holdClock;
    } else if (!backlog_.admit(outbox_.size())) {
      bus_.countDropped();
      return false;
    }
    const bool first = idle();
    outbox_.push_back(message);
    ++posted_;
    if (!clock_ && (first || outbox_.size() == kBatch)) ready_.notify_one();
    posted();
  }
  if (holdClock) clock_->hold();
  return true;
}

void StationOutbox::countSent(const UnderLock& counted) {
  std::lock_guard held(mutex_);
  const bool first = idle();
  ++sent_;
  if (!clock_ && first) ready_.notify_one();
  counted();
}

bool StationOutbox::full() {
  std::lock_guard held(mutex_);
  return !monitor_ && outbox_.size() >= kOutbox;
}

std::optional<TimePoint> StationOutbox::holdsUntil() {
  std::lock_guard held(mutex_);
  return monitor_ ? std::nullopt : backlog_.holdsUntil();
}

void StationOutbox::woke(const wire::Message& woke, bool timedOut, const UnderLock& marked) {
  std::lock_guard held(mutex_);
  marked();
  outbox_.push_back(woke);
  answering_ = true;
  if (timedOut) ready_.notify_one();
}

void StationOutbox::underLock(const UnderLock& action) {
  std::lock_guard held(mutex_);
  action();
}

void StationOutbox::stop() {
  std::lock_guard held(mutex_);
  stopping_ = true;
}

bool StationOutbox::close() {
  bool stopping;
  {
    std::lock_guard held(mutex_);
    closing_ = true;
    stopping = stopping_;
    if (const auto dropped = backlog_.dropped()) {
      NKDbgPrintfW(u"CAN: a station dropped %u frames, it did not read them", static_cast<DWORD>(dropped));
    }
  }
  ready_.notify_one();
  return stopping;
}

// Under the lock.
void StationOutbox::queueAnswer(const wire::Message& message) {
  outbox_.push_back(message);
  ++posted_;
  answering_ = true;
  if (!clock_) ready_.notify_one();
}

// The messages due: the outbox, and the sent count if it moved. Under the lock.
std::deque<wire::Message> StationOutbox::takeBatch() {
  answering_ = false;
  std::deque<wire::Message> batch;
  batch.swap(outbox_);
  if (sent_ != sentReported_) {
    sentReported_ = sent_;
    ++posted_;
    batch.push_back(wire::Message::sent(sent_, ce::clock::stationTime(Clock::now())));
  }
  return batch;
}

// A monitor's hold on the clock ends once what is left for it fits again. Under the lock, which it lets go
// of to give the token back.
void StationOutbox::endHoldOnceCaughtUp(std::unique_lock<std::mutex>& held) {
  if (!holdingClock_ || writing_ || outbox_.size() >= kOutbox) return;
  holdingClock_ = false;
  held.unlock();
  clock_->release();
  held.lock();
}

// What does not fit goes back for the writer, which waits for room.
void StationOutbox::sendNow() {
  if (!clock_) return;
  std::unique_lock held(mutex_);
  while (!writing_ && !closing_ && !idle()) {
    writing_ = true;
    std::deque<wire::Message> batch = takeBatch();
    held.unlock();
    auto unsent = batch.begin();
    while (unsent != batch.end() && wire::sendMessage(socket_, *unsent, MSG_DONTWAIT)) ++unsent;
    const bool full = unsent != batch.end() && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (unsent != batch.end() && !full) ::shutdown(socket_, SHUT_RDWR);
    held.lock();
    writing_ = false;
    if (full) outbox_.insert(outbox_.begin(), unsent, batch.end());
    endHoldOnceCaughtUp(held);
    // The bus's lock may be held here: a hold that ends is the writer's to tell the bus.
    if (unsent != batch.begin() && backlog_.taken(outbox_.size())) drained_ = true;
    if (full || drained_) {
      ready_.notify_one();
      return;
    }
  }
}

// A hold on the clock that the monitor has when its connection ends goes with it.
void StationOutbox::writeLoop() {
  writeUntilClosed();
  std::unique_lock held(mutex_);
  const bool holding = std::exchange(holdingClock_, false);
  held.unlock();
  if (holding) clock_->release();
}

void StationOutbox::writeUntilClosed() {
  std::unique_lock held(mutex_);
  for (;;) {
    ready_.wait(held, [&] { return closing_ || drained_ || (!writing_ && !idle()); });
    // In virtual time a batch would only hold the clock: a station that runs hears nothing more until
    // it waits, and one that waits must hear each frame at its end.
    if (!clock_) ready_.wait_for(held, kBatchTime, [&] { return closing_ || answering_ || outbox_.size() >= kBatch; });
    if (closing_) {
      if (stopping_) sendTheRest(held);
      return;
    }
    std::deque<wire::Message> batch;
    const bool sending = !writing_ && !idle();
    if (sending) {
      batch = takeBatch();
      writing_ = true;
      if (backlog_.taken(0)) drained_ = true;
    }
    const bool drained = std::exchange(drained_, false);
    held.unlock();
    if (drained) {
      const auto bus = bus_.lock();
      bus_.advance(bus);
    }
    for (const auto& message : batch) {
      if (!wire::sendMessage(socket_, message)) {
        ::shutdown(socket_, SHUT_RDWR);
        held.lock();
        ready_.wait(held, [&] { return closing_; });
        return;
      }
    }
    held.lock();
    if (sending) writing_ = false;
    endHoldOnceCaughtUp(held);
  }
}

// When the board stops, with nothing else left to send: a client that takes longer than a stalled reader
// would is gone. Under the lock.
void StationOutbox::sendTheRest(std::unique_lock<std::mutex>& held) {
  const std::deque<wire::Message> rest = takeBatch();
  held.unlock();
  const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(ReceiveBacklog::kReaderStall).count(), 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  for (const auto& message : rest)
    if (!wire::sendMessage(socket_, message)) break;
  held.lock();
}

}  // namespace can
