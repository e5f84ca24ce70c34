#include "bus_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "error_frame.h"
#include "board_clock.h"
#include "board_dir.h"
#include "private_socket.h"

namespace can {

namespace {

constexpr std::size_t kReceiveQueue = 65536;
// How often a wait in virtual time looks at the stop flag, in host time.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// The earlier of two deadlines, either of which may be none.
std::optional<BusClient::TimePoint> earlier(std::optional<BusClient::TimePoint> a,
                                            std::optional<BusClient::TimePoint> b) {
  if (!a || !b) return a ? a : b;
  return std::min(*a, *b);
}

[[noreturn]] void throwError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A time as the board tells it.
BusClient::TimePoint boardTime(std::int64_t nanoseconds) {
  return BusClient::TimePoint(std::chrono::nanoseconds(nanoseconds));
}

std::chrono::steady_clock::time_point onHost(BusClient::TimePoint at) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(at.time_since_epoch()));
}

// The wire's field is 16 bits: a larger value stays out of range, for the server to refuse.
std::uint16_t wireSamplePoint(std::uint32_t permille) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(permille, UINT16_MAX));
}

}  // namespace

BusClient::BusClient(const std::filesystem::path& directory, std::uint32_t bitrate, Role role,
                     std::uint32_t samplePointPermille, ErrorFrames errorFrames)
    : role_(role), samplePointPermille_(samplePointPermille) {
  std::string refused;
  socket_ = posix::UniqueFd(posix::connectPrivate(ce::boardFiles(directory).stations, SOCK_SEQPACKET, refused));
  if (!refused.empty()) throwError(EACCES, refused.c_str());
  if (!socket_) throwError(errno, "no CAN bus at the board's directory");
  const auto hello = wire::Message::hello(bitrate, role == Role::monitor ? wire::Role::monitor : wire::Role::station,
                                          wireSamplePoint(samplePointPermille_),
                                          errorFrames == ErrorFrames::heard ? wire::kHearErrorFrames : 0);
  wire::Message welcome;
  if (!wire::sendMessage(socket_.get(), hello) || wire::receiveMessage(socket_.get(), welcome) != sizeof welcome ||
      welcome.type != wire::Type::welcome) {
    throwError(ECONNREFUSED, "the board refused the station");
  }
  capacity_ = welcome.value;
  virtual_ = (welcome.flags & wire::kVirtualTime) != 0;
  // A monitor takes no part: it keeps out of the board's way.
  if (virtual_ && role == Role::station) {
    if (const auto cpu = ce::virtualBoardCpu(directory)) ce::clock::keepToCpu(*cpu);
  }
  now_ = welcome.time;
  if (!virtual_)
    wallOffset_ = std::chrono::system_clock::now().time_since_epoch() -
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(now().time_since_epoch());
  received_ = 1;
  reader_ = std::thread([this] { readLoop(); });
}

BusClient::~BusClient() {
  {
    std::lock_guard held(mutex_);
    leaving_ = true;
    changed_.notify_all();
  }
  ::shutdown(socket_.get(), SHUT_RDWR);
  reader_.join();
}

void BusClient::setBitrate(std::uint32_t bitrate) {
  request(wire::Message::setBitrate(bitrate, wireSamplePoint(samplePointPermille_)));
}

void BusClient::setOnBus(bool onBus) {
  if (role_ == Role::monitor) throw std::logic_error("a monitor is never on the bus");
  request(wire::Message::setOnBus(onBus));
}

BusClient::TimePoint BusClient::now() const {
  if (!virtual_) return ce::clock::Clock::now();
  std::lock_guard held(mutex_);
  return boardTime(now_);
}

std::chrono::system_clock::time_point BusClient::shown(TimePoint at) const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(at.time_since_epoch()) + wallOffset_);
}

void BusClient::stopWaitingWhen(const std::atomic<bool>& stop) {
  std::lock_guard held(mutex_);
  stop_ = &stop;
  changed_.notify_all();
}

void BusClient::send(const CanFrame& frame) {
  if (virtual_) {
    // A wait without a deadline: an hour's limit would be an hour of virtual time.
    queue(frame, std::nullopt);
    return;
  }
  while (!send(frame, std::chrono::hours(1))) {
  }
}

bool BusClient::send(const CanFrame& frame, std::chrono::milliseconds timeout) {
  return queue(frame, deadlineAfter(timeout));
}

bool BusClient::queue(const CanFrame& frame, std::optional<TimePoint> deadline) {
  if (role_ == Role::monitor) throw std::logic_error("a monitor does not send");
  const auto queued = wire::Message::send(wire::toWire(frame));
  {
    std::unique_lock held(mutex_);
    if (!waitFor(held, deadline, wire::kWaitSent, [&] { return !connected_ || queued_ - sent_ < capacity_; }))
      return false;
    if (!connected_) throwError(ENOTCONN, "CAN bus");
    ++queued_;
  }
  post(queued);
  return true;
}

bool BusClient::waitSent(std::chrono::milliseconds timeout) {
  const TimePoint deadline = deadlineAfter(timeout);
  std::unique_lock held(mutex_);
  return waitFor(held, deadline, wire::kWaitSent, [&] { return !connected_ || sent_ == queued_; }) && connected_;
}

std::uint32_t BusClient::unsent() const {
  std::lock_guard held(mutex_);
  return queued_ - sent_;
}

std::optional<BusClient::Heard> BusClient::receive(std::chrono::milliseconds timeout) {
  return receiveUntil(deadlineAfter(timeout));
}

std::optional<BusClient::Heard> BusClient::receiveUntil(std::optional<TimePoint> deadline) {
  std::unique_lock held(mutex_);
  if (!waitFor(held, deadline, wire::kWaitHeard, [&] { return !connected_ || !heard_.empty(); }) || heard_.empty()) {
    return std::nullopt;
  }
  const Heard next = heard_.front();
  heard_.pop_front();
  changed_.notify_all();  // a reader that waits for room
  return next;
}

void BusClient::dropErrorFrames() {
  std::lock_guard held(mutex_);
  if (std::erase_if(heard_, [](const Heard& heard) { return heard.error; }) > 0)
    changed_.notify_all();  // a reader that waits for room
}

bool BusClient::waitUntil(TimePoint deadline) {
  if (!virtual_) {
    std::this_thread::sleep_until(onHost(deadline));
    return connected();
  }
  std::unique_lock held(mutex_);
  waitFor(held, deadline, 0, [&] { return !connected_; });
  return connected_ && !stopped() && boardTime(now_) >= deadline;
}

template <class Done>
bool BusClient::waitFor(std::unique_lock<std::mutex>& held, std::optional<TimePoint> deadline, std::uint16_t interests,
                        Done done) {
  if (!virtual_) {
    if (!deadline) {
      changed_.wait(held, done);
      return true;
    }
    return changed_.wait_until(held, onHost(*deadline), done);
  }
  // Each pass looks again, so that a woke that answers an earlier wait, or comes early, does no harm.
  for (;;) {
    if (done()) return true;
    const TimePoint now{std::chrono::nanoseconds(now_)};
    if (!connected_ || stopped() || (deadline && now >= *deadline)) return false;
    // One wait at a time is declared for all the threads that wait: a second would end the first (the
    // client sends a message), whose thread would declare again, and so on. A later deadline waits
    // for the earlier one to be answered; what another thread waits for is added to it.
    // A monitor takes no part: it waits in host time for what the board tells it.
    if (role_ == Role::station) {
      if (!declared_)
        declareWait(deadline, interests);
      else if ((deadline && (!declaredDeadline_ || *deadline < *declaredDeadline_)) ||
               (interests & ~declaredInterests_))
        declareWait(earlier(deadline, declaredDeadline_), interests | declaredInterests_);
    }
    if (stop_ || role_ == Role::monitor)
      changed_.wait_for(held, kStopPoll);
    else
      changed_.wait(held);
  }
}

// Under the mutex, so that waits reach the board in the order they are numbered.
void BusClient::declareWait(std::optional<TimePoint> deadline, std::uint16_t interests) {
  const auto wait =
      wire::Message::wait(received_, deadline ? deadline->time_since_epoch().count() : wire::kNoDeadline, interests);
  declared_ = ++waitsDeclared_;
  declaredDeadline_ = deadline;
  declaredInterests_ = interests;
  // A board that has gone ends the wait through the reader.
  if (!wire::sendMessage(socket_.get(), wait)) declared_.reset();
}

std::uint64_t BusClient::dropped() const {
  std::lock_guard held(mutex_);
  return dropped_;
}

bool BusClient::connected() const {
  std::lock_guard held(mutex_);
  return connected_;
}

void BusClient::post(const wire::Message& message) {
  if (!wire::sendMessage(socket_.get(), message)) {
    throwError(errno, "CAN bus");
  }
}

void BusClient::request(const wire::Message& message) {
  std::unique_lock order(requesting_);
  std::unique_lock held(mutex_);
  const std::uint64_t ticket = ++requests_;
  held.unlock();
  post(message);
  order.unlock();
  held.lock();
  // The board answers in order.
  changed_.wait(held, [&] { return !connected_ || answers_ >= ticket; });
  if (answers_ < ticket) throwError(ENOTCONN, "CAN bus");
}

void BusClient::keep(std::unique_lock<std::mutex>& held, const Heard& heard) {
  // A monitor of a virtual board loses nothing: it stops reading, and the board's time waits for it.
  if (virtual_ && role_ == Role::monitor)
    changed_.wait(held, [&] { return leaving_ || heard_.size() < kReceiveQueue; });
  if (heard_.size() < kReceiveQueue) {
    heard_.push_back(heard);
  } else {
    ++dropped_;
  }
}

void BusClient::readLoop() {
  wire::Message in;
  while (wire::receiveMessage(socket_.get(), in) == sizeof in) {
    std::unique_lock held(mutex_);
    if (virtual_) {
      now_ = std::max(now_, in.time);
      if (in.type != wire::Type::woke) ++received_;
    }
    switch (in.type) {
      case wire::Type::heard:
        if (const auto frame = wire::fromWire(in.frame)) keep(held, {*frame, boardTime(in.time)});
        break;
      case wire::Type::errorHeard:
        if ((in.frame.id & kIdWordError) != 0 && in.frame.length == kMaxDataLength) {
          CanFrame frame{in.frame.id, true, false, kMaxDataLength, {}};
          std::copy_n(in.frame.data, kMaxDataLength, frame.data.begin());
          keep(held, {frame, boardTime(in.time), true});
        }
        break;
      case wire::Type::sent:
        sent_ = in.value;
        break;
      case wire::Type::done:
        ++answers_;
        break;
      case wire::Type::woke:
        if (declared_ == in.value) {
          declared_.reset();
          declaredDeadline_.reset();
        }
        break;
      default:
        break;
    }
    // Outside the lock: a woken waiter on the same CPU would run only to wait for it.
    held.unlock();
    changed_.notify_all();
  }
  std::lock_guard held(mutex_);
  connected_ = false;
  changed_.notify_all();
}

}  // namespace can
