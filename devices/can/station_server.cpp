#include "station_server.h"

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "board_dir.h"
#include "fifo_station.h"
#include "station_outbox.h"
#include "station_protocol.h"
#include "station_turn.h"

namespace can {

namespace {

// About 30 ms of frames at 1 Mbit/s: enough for a client to send back to back.
constexpr std::size_t kTransmitQueue = 256;

bool validBitrate(std::uint32_t bitrate) {
  return bitrate >= wire::kMinBitrate && bitrate <= wire::kMaxBitrate;
}

}  // namespace

// One outside station: its reader checks and carries out what the client asks, what goes back is the
// outbox's, and the station's part in virtual time the turn's.
class StationServer::Connection {
 public:
  Connection(CanBus& bus, posix::UniqueFd socket, int pid)
      : bus_(bus),
        clock_(ce::clock::virtualClock()),
        socket_(std::move(socket)),
        pid_(pid),
        outbox_(bus, clock_, socket_.get()),
        turn_(clock_, outbox_),
        reader_([this] { readLoop(); }) {}

  // The board stops: what is on its way to the client still goes, unless the client stops reading.
  ~Connection() {
    outbox_.stop();
    ::shutdown(socket_.get(), SHUT_RD);
    reader_.join();
  }

  bool finished() const { return finished_; }

 private:
  void readLoop() {
    wire::Message message;
    for (;;) {
      const long size = wire::receiveMessage(socket_.get(), message, MSG_TRUNC);
      if (size != sizeof message || !handle(message)) break;
    }
    station_.reset();
    turn_.leave();
    if (!outbox_.close()) ::shutdown(socket_.get(), SHUT_RDWR);
    finished_ = true;
  }

  // False when the message breaks the protocol.
  bool handle(const wire::Message& message) {
    const bool timed = message.type == wire::Type::hello || message.type == wire::Type::setBitrate;
    if (message.samplePoint != 0 && !timed) return false;
    if (message.interests != 0 && message.type != wire::Type::wait) return false;
    if (message.flags != 0 && message.type != wire::Type::hello) return false;
    const std::uint32_t samplePoint = message.samplePoint != 0 ? message.samplePoint : kDefaultSamplePointPermille;
    const auto timing = timed ? defaultTiming(message.value, samplePoint) : std::nullopt;
    if (timed && !timing) return false;
    if (!station_) return message.type == wire::Type::hello && validBitrate(message.value) && hello(message, *timing);
    if (clock_) turn_.running();
    switch (message.type) {
      case wire::Type::setBitrate:
        if (!validBitrate(message.value)) return false;
        station_->setBitrate(message.value, samplePoint);
        break;
      case wire::Type::setOnBus:
        if (monitor_ || message.value > 1) return false;
        station_->setListening(message.value ? Listening::on : Listening::off);
        break;
      case wire::Type::send: {
        const auto frame = wire::fromWire(message.frame);
        // A client that sends beyond its queue ignores the credit it was given.
        return frame && station_->send(*frame);
      }
      case wire::Type::wait:
        // A station that takes no part (in real time, or a monitor) has nothing to wait for on the server.
        if (!turn_.takesPart() || (message.interests & ~(wire::kWaitHeard | wire::kWaitSent)) != 0) return false;
        turn_.wait(message);
        return true;
      default:
        return false;
    }
    outbox_.answer(wire::Message::done(ce::clock::stationTime(Clock::now())));
    return true;
  }

  bool hello(const wire::Message& message, const BitTiming& timing) {
    if (message.role != wire::Role::station && message.role != wire::Role::monitor) return false;
    monitor_ = message.role == wire::Role::monitor;
    const bool hearsErrorFrames = message.flags == wire::kHearErrorFrames;
    if (message.flags != 0 && !hearsErrorFrames) return false;
    const std::size_t capacity = monitor_ ? 0 : kTransmitQueue;
    // A monitor neither sends nor acknowledges nor holds the bus: what it does cannot change what happens
    // on the bus, so it takes no part. Only when it falls behind does it hold the board's time
    // (StationOutbox::deliver).
    if (!monitor_) turn_.join();
    outbox_.welcome(wire::Message::welcome(static_cast<std::uint32_t>(capacity), clock_ ? wire::kVirtualTime : 0,
                                           ce::clock::stationTime(Clock::now())),
                    monitor_);
    station_ = std::make_unique<FifoStation>(
        bus_, timing, monitor_ ? Listening::monitor : Listening::on, capacity,
        [this](const CanFrame& frame, TimePoint end) { heard(frame, end); },
        [this](const CanFrame&, TimePoint) { turn_.countSent(); }, [this] { return outbox_.holdsUntil(); },
        hearsErrorFrames ? FifoStation::ErrorReceiver(
                               [this](const ErrorFrameReport& report, TimePoint end) { errorHeard(report, end); })
                         : nullptr);
    const std::string program = ce::programName(pid_);
    std::vector<std::string> names{"pid:" + std::to_string(pid_)};
    if (program == "boardsim peer") names.push_back("peer");
    station_->setName(std::string(monitor_ ? "monitor" : "station") + " of pid " + std::to_string(pid_) +
                          (program.empty() ? "" : " (" + program + ")"),
                      std::move(names));
    outbox_.welcomed();
    return true;
  }

  // From the bus, under its lock. A monitor never holds the bus: a listen-only station sends nothing.
  void heard(const CanFrame& frame, TimePoint end) {
    turn_.heard(wire::Message::heard(wire::toWire(frame), ce::clock::stationTime(end)));
  }
  // A station's controller reports the errors it sees as they come; one that finds its outbox full is left
  // out, not counted: no frame was lost.
  void errorHeard(const ErrorFrameReport& report, TimePoint end) {
    const auto message =
        wire::Message::errorHeard(wire::toWire(socketCanErrorFrame(report)), ce::clock::stationTime(end));
    if (outbox_.full()) return;
    turn_.heard(message);
  }

  CanBus& bus_;
  ce::clock::VirtualClock* const clock_;  // null in real time
  posix::UniqueFd socket_;
  const int pid_;
  bool monitor_ = false;                  // the reader thread's
  std::unique_ptr<FifoStation> station_;  // the reader thread's
  StationOutbox outbox_;
  StationTurn turn_;
  std::atomic<bool> finished_{false};
  std::thread reader_;
};

StationServer::StationServer(CanBus& bus, const std::filesystem::path& directory)
    : bus_(bus),
      path_(ce::boardFiles(directory).stations),
      listener_(posix::listenPrivate(path_, SOCK_SEQPACKET, 16)),
      acceptor_([this] { acceptLoop(); }) {}

StationServer::~StationServer() {
  stop_.raise();
  acceptor_.join();
  connections_.clear();
  ::unlink(path_.c_str());
}

void StationServer::acceptLoop() {
  while (auto client = posix::acceptUnlessStopped(listener_, stop_)) {
    if (!*client) continue;
    const auto peer = posix::peerProcess(client->get());
    if (!peer || !peer->ownUser()) continue;
    std::erase_if(connections_, [](const auto& connection) { return connection->finished(); });
    connections_.push_back(std::make_unique<Connection>(bus_, std::move(*client), peer->pid));
  }
}

}  // namespace can
