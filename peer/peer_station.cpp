#include "peer_station.h"

#include <algorithm>
#include <stdexcept>

namespace peer {

namespace {

// How often a wait looks at the stop request.
constexpr auto kPoll = std::chrono::milliseconds(100);

}  // namespace

PeerStation::PeerStation(const std::filesystem::path& directory, const std::atomic<bool>& stop)
    : directory_(directory), stop_(stop), client_(std::make_unique<can::BusClient>(directory, bitrate_)) {}

void PeerStation::setBitrate(std::uint32_t bitrate) {
  client_->setBitrate(bitrate);
  bitrate_ = bitrate;
}

std::optional<can::BusClient::Heard> PeerStation::receive(Clock::time_point deadline) {
  while (!interrupted()) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    auto heard = client_->receive(std::min(kPoll, std::chrono::ceil<std::chrono::milliseconds>(left)));
    if (!heard) {
      if (!client_->connected()) throw std::runtime_error("the board's CAN bus has gone");
      continue;
    }
    // The console sends its commands at the command bit rate only.
    if (bitrate_ == kCommandBitrate) command_ = commandIn(heard->frame);
    if (!command_) return heard;
  }
  return std::nullopt;
}

bool PeerStation::idleUntil(Clock::time_point deadline) {
  while (receive(deadline)) {
  }
  return !interrupted();
}

void PeerStation::setOnBus(bool onBus) {
  client_->setOnBus(onBus);
}

void PeerStation::send(const can::CanFrame& frame) {
  client_->send(frame);
}

bool PeerStation::waitSent(std::chrono::milliseconds timeout) {
  return client_->waitSent(timeout);
}

void PeerStation::rejoin() {
  client_.reset();
  client_ = std::make_unique<can::BusClient>(directory_, bitrate_);
}

std::optional<TestCommand> PeerStation::takeCommand() {
  return std::exchange(command_, std::nullopt);
}

}  // namespace peer
