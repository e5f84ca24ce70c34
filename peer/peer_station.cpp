#include "peer_station.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace peer {

namespace {

// How often a wait in real time looks at the stop request (in virtual time the bus client does, in host
// time).
constexpr auto kPoll = std::chrono::milliseconds(100);

std::unique_ptr<can::BusClient> join(const std::filesystem::path& directory, std::uint32_t bitrate,
                                     std::uint32_t samplePointPermille, const std::atomic<bool>& stop) {
  auto client = std::make_unique<can::BusClient>(directory, bitrate, can::BusClient::Role::station, samplePointPermille,
                                                 can::BusClient::ErrorFrames::heard);
  client->stopWaitingWhen(stop);
  return client;
}

}  // namespace

PeerStation::PeerStation(const std::filesystem::path& directory, const std::atomic<bool>& stop,
                         std::uint32_t samplePointPermille)
    : directory_(directory),
      stop_(stop),
      samplePointPermille_(samplePointPermille),
      client_(join(directory, bitrate_, samplePointPermille, stop)) {}

void PeerStation::setBitrate(std::uint32_t bitrate) {
  client_->setBitrate(bitrate);
  bitrate_ = bitrate;
}

std::optional<can::BusClient::Heard> PeerStation::receive(std::optional<Clock::time_point> deadline) {
  while (!interrupted()) {
    const auto now = client_->now();
    if (deadline && *deadline <= now) return std::nullopt;
    // A virtual deadline for the stop request would move the board's clock while it idles.
    auto until = deadline;
    if (!client_->virtualTime()) until = deadline ? std::min(*deadline, now + kPoll) : now + kPoll;
    auto heard = client_->receiveUntil(until);
    if (!heard) {
      if (!client_->connected()) throw std::runtime_error("the board's CAN bus has gone");
      continue;
    }
    if (forTheHalf(*heard)) return heard;
  }
  return std::nullopt;
}

bool PeerStation::forTheHalf(const can::BusClient::Heard& heard) {
  if (heard.error) {
    if (const auto kind = can::protocolErrorOf(heard.frame)) ++errorFrames_[static_cast<std::size_t>(*kind)];
    return false;
  }
  // The console sends its commands at the command bit rate only.
  if (bitrate_ == kCommandBitrate) command_ = commandIn(heard.frame);
  return !command_;
}

void PeerStation::passOverQueued() {
  while (!interrupted()) {
    const auto heard = client_->receiveUntil(client_->now());
    if (!heard) break;
    forTheHalf(*heard);
  }
}

std::array<std::uint64_t, can::kProtocolErrors> PeerStation::takeErrorFrames() {
  passOverQueued();
  return std::exchange(errorFrames_, {});
}

void PeerStation::forgetErrorFrames() {
  client_->dropErrorFrames();
  errorFrames_ = {};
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
  // Off the bus first: the new station would acknowledge the old one's frames.
  client_->setOnBus(false);
  passOverQueued();
  auto old = std::exchange(client_, join(directory_, bitrate_, samplePointPermille_, stop_));
}

std::optional<TestCommand> PeerStation::takeCommand() {
  return std::exchange(command_, std::nullopt);
}

}  // namespace peer
