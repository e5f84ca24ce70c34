#include "bus_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "private_socket.h"

namespace can {

namespace {

constexpr std::size_t kReceiveQueue = 65536;

[[noreturn]] void throwError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

wire::Message message(wire::Type type, std::uint32_t value = 0) {
  return {type, value, {}, 0, 0, {}};
}

}  // namespace

BusClient::BusClient(const std::filesystem::path& directory, std::uint32_t bitrate, Role role) : role_(role) {
  std::string refused;
  socket_ = posix::UniqueFd(posix::connectPrivate(directory / wire::kSocketName, SOCK_SEQPACKET, refused));
  if (!refused.empty()) throwError(EACCES, refused.c_str());
  if (!socket_) throwError(errno, "no CAN bus at the board's directory");
  auto hello = message(wire::Type::hello, bitrate);
  hello.role = role == Role::monitor ? wire::Role::monitor : wire::Role::station;
  wire::Message welcome;
  if (!wire::sendMessage(socket_.get(), hello) || wire::receiveMessage(socket_.get(), welcome) != sizeof welcome ||
      welcome.type != wire::Type::welcome) {
    throwError(ECONNREFUSED, "the board refused the station");
  }
  capacity_ = welcome.value;
  reader_ = std::thread([this] { readLoop(); });
}

BusClient::~BusClient() {
  ::shutdown(socket_.get(), SHUT_RDWR);
  reader_.join();
}

void BusClient::setBitrate(std::uint32_t bitrate) {
  request(message(wire::Type::setBitrate, bitrate));
}

void BusClient::setOnBus(bool onBus) {
  if (role_ == Role::monitor) throw std::logic_error("a monitor is never on the bus");
  request(message(wire::Type::setOnBus, onBus));
}

void BusClient::send(const CanFrame& frame) {
  while (!send(frame, std::chrono::hours(1))) {
  }
}

bool BusClient::send(const CanFrame& frame, std::chrono::milliseconds timeout) {
  if (role_ == Role::monitor) throw std::logic_error("a monitor does not send");
  auto queued = message(wire::Type::send);
  queued.frame = wire::toWire(frame);
  {
    std::unique_lock held(mutex_);
    if (!changed_.wait_for(held, timeout, [&] { return !connected_ || queued_ - sent_ < capacity_; })) return false;
    if (!connected_) throwError(ENOTCONN, "CAN bus");
    ++queued_;
  }
  post(queued);
  return true;
}

bool BusClient::waitSent(std::chrono::milliseconds timeout) {
  std::unique_lock held(mutex_);
  return changed_.wait_for(held, timeout, [&] { return !connected_ || sent_ == queued_; }) && connected_;
}

std::optional<BusClient::Heard> BusClient::receive(std::chrono::milliseconds timeout) {
  std::unique_lock held(mutex_);
  if (!changed_.wait_for(held, timeout, [&] { return !connected_ || !heard_.empty(); }) || heard_.empty()) {
    return std::nullopt;
  }
  const Heard next = heard_.front();
  heard_.pop_front();
  return next;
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

void BusClient::readLoop() {
  wire::Message in;
  while (wire::receiveMessage(socket_.get(), in) == sizeof in) {
    std::lock_guard held(mutex_);
    switch (in.type) {
      case wire::Type::heard:
        if (const auto frame = wire::fromWire(in.frame)) {
          if (heard_.size() < kReceiveQueue) {
            heard_.push_back({*frame, std::chrono::system_clock::time_point(
                                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                              std::chrono::nanoseconds(in.time)))});
          } else {
            ++dropped_;
          }
        }
        break;
      case wire::Type::sent:
        sent_ = in.value;
        break;
      case wire::Type::done:
        ++answers_;
        break;
      default:
        break;
    }
    changed_.notify_all();
  }
  std::lock_guard held(mutex_);
  connected_ = false;
  changed_.notify_all();
}

}  // namespace can
