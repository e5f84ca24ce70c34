#include "station_server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <windows.h>

#include "board_dir.h"
#include "fifo_station.h"
#include "receive_backlog.h"
#include "station_protocol.h"

namespace can {

namespace {

// About 30 ms of frames at 1 Mbit/s: enough for a client to send back to back.
constexpr std::size_t kTransmitQueue = 256;
// Frames heard, and the count of frames sent, go out in batches, as a PC's CAN interface reports them:
// waking the client's threads for every frame would take the CPU that the bus's other stations need.
// Answers to requests go out at once.
constexpr auto kBatchTime = std::chrono::milliseconds(1);
constexpr std::size_t kBatch = 128;
// Frames on their way to a slow client. While they fill it, the client's station holds the bus; a client
// that stops reading loses what does not fit, alone (ReceiveBacklog).
constexpr std::size_t kOutbox = 8192;

bool validBitrate(std::uint32_t bitrate) {
  return bitrate >= wire::kMinBitrate && bitrate <= wire::kMaxBitrate;
}

}  // namespace

// In virtual time a station takes part through its connection, which holds one token for it from its
// hello to its end, except while the station's declared wait is parked. What the wait is for (a frame
// heard, the sent count) wakes it before it goes, so the station holds its token again before it can act
// on it; anything else goes without waking it, to be read before the wait's own answer. A station holds
// its token while it runs, so what it sends (in order on the one socket, before its next wait) is on the
// bus before the clock can move. What goes to the station goes at once from the thread that has it, one
// hand-over less for every frame; the writer takes over only what the socket has no room for. Sending
// needs no token.
class StationServer::Connection {
 public:
  Connection(CanBus& bus, posix::UniqueFd socket, int pid)
      : bus_(bus),
        clock_(ce::clock::virtualClock()),
        socket_(std::move(socket)),
        pid_(pid),
        writer_([this] { writeLoop(); }),
        reader_([this] { readLoop(); }) {}

  // The board stops: what is on its way to the client still goes, unless the client stops reading.
  ~Connection() {
    {
      std::lock_guard held(mutex_);
      stopping_ = true;
    }
    ::shutdown(socket_.get(), SHUT_RD);
    reader_.join();
    writer_.join();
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
    leave();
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
    if (!stopping) ::shutdown(socket_.get(), SHUT_RDWR);
    finished_ = true;
  }

  // A declared wait, parked on the clock for the station.
  struct Wait {
    Wait(Connection& connection, std::uint32_t number, std::optional<TimePoint> deadline, std::uint16_t interests)
        : number(number),
          interests(interests),
          waiter(deadline, [&connection, this](bool timedOut) { connection.woken(*this, timedOut); }) {}
    const std::uint32_t number;
    const std::uint16_t interests;  // wire::kWaitHeard, kWaitSent
    ce::clock::VirtualClock::Waiter waiter;
    bool woken = false;  // under the mutex: its token is back
  };

  // Under the clock's lock, which must not wait for the socket: whoever woke the wait sends the answer
  // once it lets go (sendNow), and the writer does when its deadline came.
  void woken(Wait& wait, bool timedOut) {
    std::lock_guard held(mutex_);
    wait.woken = true;
    outbox_.push_back(wire::Message::woke(wait.number, ce::clock::stationTime(Clock::now())));
    answering_ = true;
    if (timedOut) ready_.notify_one();
  }

  // The wait to wake before a message of that kind goes to the station, if one that waits for it is parked
  // or about to be. Under the mutex; the caller wakes it after letting go, since the clock calls woken()
  // under its own lock. A message the wait is not for goes without waking it: the station reads it, and
  // acts on it only once woken, after every message before its woke.
  std::shared_ptr<Wait> parkedWait(std::uint16_t kind) const {
    return wait_ && !wait_->woken && (wait_->interests & kind) ? wait_ : nullptr;
  }

  void wakeStation(const std::shared_ptr<Wait>& wait) {
    if (wait) clock_->wake(wait->waiter);
  }

  // A message from the station: it is running, so its wait (if any) has ended.
  void running() {
    std::shared_ptr<Wait> wait;
    {
      std::lock_guard held(mutex_);
      wait = std::exchange(wait_, nullptr);
    }
    // Also when it is woken already: the clock is then done with it before it goes.
    wakeStation(wait);
    sendNow();
  }

  // Messages other than woke that the station will have had once the outbox is out.
  std::uint32_t messagesFor() const { return posted_ + (sent_ != sentReported_ ? 1 : 0); }

  void wait(const wire::Message& message) {
    const std::uint32_t number = ++waits_;
    std::optional<TimePoint> deadline;
    if (message.time != wire::kNoDeadline) deadline = TimePoint(std::chrono::nanoseconds(message.time));
    auto wait = std::make_shared<Wait>(*this, number, deadline, message.interests);
    // Something is on its way to the station, or was when it decided to wait: then it is not waiting.
    bool waiting;
    {
      std::lock_guard held(mutex_);
      waiting = messagesFor() == message.value;
      if (waiting)
        wait_ = wait;
      else
        outbox_.push_back(wire::Message::woke(number, ce::clock::stationTime(Clock::now())));
    }
    if (waiting) clock_->parkDetached(wait->waiter);
    sendNow();
  }

  // The station has gone: its token goes too, unless its wait holds it parked.
  void leave() {
    if (!takingPart_) return;
    std::shared_ptr<Wait> wait;
    {
      std::lock_guard held(mutex_);
      wait = std::exchange(wait_, nullptr);
    }
    if (wait) clock_->withdraw(wait->waiter);
    bool tokenOut = true;
    if (wait) {
      std::lock_guard held(mutex_);
      tokenOut = wait->woken;
    }
    if (tokenOut) clock_->release();
    takingPart_ = false;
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
    if (!station_) {
      if (message.type != wire::Type::hello || !validBitrate(message.value)) return false;
      if (message.role != wire::Role::station && message.role != wire::Role::monitor) return false;
      monitor_ = message.role == wire::Role::monitor;
      const bool hearsErrorFrames = message.flags == wire::kHearErrorFrames;
      if (message.flags != 0 && !hearsErrorFrames) return false;
      const std::size_t capacity = monitor_ ? 0 : kTransmitQueue;
      // A monitor neither sends nor acknowledges nor holds the bus: what it does cannot change what happens
      // on the bus, so it takes no part. Only when it falls behind does it hold the board's time
      // (deliver).
      if (clock_ && !monitor_) {
        clock_->hold();
        takingPart_ = true;
      }
      // The welcome goes first, and only once the station is on the bus, so that a client that has it hears
      // every frame from then on: the outbox is held meanwhile, as while a batch is written, and the frames
      // the station hears queue behind the welcome.
      {
        std::lock_guard held(mutex_);
        writing_ = true;
        queueAnswer(wire::Message::welcome(static_cast<std::uint32_t>(capacity), clock_ ? wire::kVirtualTime : 0,
                                           ce::clock::stationTime(Clock::now())));
      }
      station_ = std::make_unique<FifoStation>(
          bus_, *timing, monitor_ ? Listening::monitor : Listening::on, capacity,
          [this](const CanFrame& frame, TimePoint end) { heard(frame, end); },
          [this](const CanFrame&, TimePoint) { countSent(); }, [this] { return holdsUntil(); },
          hearsErrorFrames ? FifoStation::ErrorReceiver(
                                 [this](const ErrorFrameReport& report, TimePoint end) { errorHeard(report, end); })
                           : nullptr);
      const std::string program = ce::programName(pid_);
      std::vector<std::string> names{"pid:" + std::to_string(pid_)};
      if (program == "boardsim peer") names.push_back("peer");
      station_->setName(std::string(monitor_ ? "monitor" : "station") + " of pid " + std::to_string(pid_) +
                            (program.empty() ? "" : " (" + program + ")"),
                        std::move(names));
      {
        std::lock_guard held(mutex_);
        writing_ = false;
        if (!clock_) ready_.notify_one();
      }
      sendNow();
      return true;
    }
    if (clock_) running();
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
        if (!takingPart_ || (message.interests & ~(wire::kWaitHeard | wire::kWaitSent)) != 0) return false;
        wait(message);
        return true;
      default:
        return false;
    }
    post(wire::Message::done(ce::clock::stationTime(Clock::now())));
    return true;
  }

  // From the bus, under its lock. A monitor never holds the bus: a listen-only station sends nothing.
  void heard(const CanFrame& frame, TimePoint end) {
    deliver(wire::Message::heard(wire::toWire(frame), ce::clock::stationTime(end)));
  }
  // A station's controller reports the errors it sees as they come; one that finds its outbox full is left
  // out, not counted: no frame was lost.
  void errorHeard(const ErrorFrameReport& report, TimePoint end) {
    const auto message =
        wire::Message::errorHeard(wire::toWire(socketCanErrorFrame(report)), ce::clock::stationTime(end));
    if (!monitor_) {
      std::lock_guard held(mutex_);
      if (outbox_.size() >= kOutbox) return;
    }
    deliver(message);
  }

  // In real time a monitor that falls behind loses frames, counted, as an analyser does. In virtual time
  // it loses none: the bus may hand it a whole run of error frames at once, so its outbox takes them all,
  // and while it holds more than kOutbox the board's time stands still (a token of the connection's) until
  // the monitor has read them. The caller holds a token too, so the clock cannot have moved meanwhile.
  void deliver(const wire::Message& message) {
    std::shared_ptr<Wait> waiting;
    bool holdClock = false;
    {
      std::lock_guard held(mutex_);
      if (clock_ && monitor_) {
        holdClock = !holdingClock_ && outbox_.size() >= kOutbox;
        holdingClock_ = holdingClock_ || holdClock;
      } else if (!backlog_.admit(outbox_.size())) {
        bus_.countDropped();
        return;
      }
      const bool first = idle();
      outbox_.push_back(message);
      ++posted_;
      if (!clock_ && (first || outbox_.size() == kBatch)) ready_.notify_one();
      waiting = parkedWait(wire::kWaitHeard);
    }
    if (holdClock) clock_->hold();
    wakeStation(waiting);
    sendNow();
  }

  // A monitor's hold on the clock ends once what is left for it fits again. Under the mutex, which it lets go
  // of to give the token back.
  void endHoldOnceCaughtUp(std::unique_lock<std::mutex>& held) {
    if (!holdingClock_ || writing_ || outbox_.size() >= kOutbox) return;
    holdingClock_ = false;
    held.unlock();
    clock_->release();
    held.lock();
  }

  std::optional<TimePoint> holdsUntil() {
    std::lock_guard held(mutex_);
    return monitor_ ? std::nullopt : backlog_.holdsUntil();
  }

  void countSent() {
    std::shared_ptr<Wait> waiting;
    {
      std::lock_guard held(mutex_);
      const bool first = idle();
      ++sent_;
      if (!clock_ && first) ready_.notify_one();
      waiting = parkedWait(wire::kWaitSent);
    }
    wakeStation(waiting);
    sendNow();
  }

  // Nothing for the writer to do: the next report must wake it. Under the mutex.
  bool idle() const { return outbox_.empty() && sent_ == sentReported_; }

  // From the reader, while the station runs: no wait of its is parked.
  void post(const wire::Message& message) {
    {
      std::lock_guard held(mutex_);
      queueAnswer(message);
    }
    sendNow();
  }

  // Under the mutex.
  void queueAnswer(const wire::Message& message) {
    outbox_.push_back(message);
    ++posted_;
    answering_ = true;
    if (!clock_) ready_.notify_one();
  }

  // The messages due: the outbox, and the sent count if it moved. Under the mutex.
  std::deque<wire::Message> takeBatch() {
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

  // In virtual time: sends what is due without waiting for room, from whichever thread has it, possibly
  // under the bus's lock. What does not fit goes back for the writer, which waits for room.
  void sendNow() {
    if (!clock_) return;
    std::unique_lock held(mutex_);
    while (!writing_ && !closing_ && !idle()) {
      writing_ = true;
      std::deque<wire::Message> batch = takeBatch();
      held.unlock();
      auto unsent = batch.begin();
      while (unsent != batch.end() && wire::sendMessage(socket_.get(), *unsent, MSG_DONTWAIT)) ++unsent;
      const bool full = unsent != batch.end() && (errno == EAGAIN || errno == EWOULDBLOCK);
      if (unsent != batch.end() && !full) ::shutdown(socket_.get(), SHUT_RDWR);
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
  void writeLoop() {
    writeUntilClosed();
    std::unique_lock held(mutex_);
    const bool holding = std::exchange(holdingClock_, false);
    held.unlock();
    if (holding) clock_->release();
  }

  void writeUntilClosed() {
    std::unique_lock held(mutex_);
    for (;;) {
      ready_.wait(held, [&] { return closing_ || drained_ || (!writing_ && !idle()); });
      // In virtual time a batch would only hold the clock: a station that runs hears nothing more until
      // it waits, and one that waits must hear each frame at its end.
      if (!clock_)
        ready_.wait_for(held, kBatchTime, [&] { return closing_ || answering_ || outbox_.size() >= kBatch; });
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
        if (!wire::sendMessage(socket_.get(), message)) {
          ::shutdown(socket_.get(), SHUT_RDWR);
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
  // would is gone. Under the mutex.
  void sendTheRest(std::unique_lock<std::mutex>& held) {
    const std::deque<wire::Message> rest = takeBatch();
    held.unlock();
    const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(ReceiveBacklog::kReaderStall).count(), 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (const auto& message : rest)
      if (!wire::sendMessage(socket_.get(), message)) break;
    held.lock();
  }

  CanBus& bus_;
  ce::clock::VirtualClock* const clock_;  // null in real time
  posix::UniqueFd socket_;
  const int pid_;
  bool monitor_ = false;
  bool takingPart_ = false;               // the reader's: the station holds a token, or its wait has it parked
  std::uint32_t waits_ = 0;               // the reader's: waits declared so far
  std::unique_ptr<FifoStation> station_;  // the reader thread's
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<wire::Message> outbox_;
  bool answering_ = false;     // the outbox holds an answer to a request
  bool writing_ = false;       // a thread sends a batch: the others leave the outbox to it
  bool drained_ = false;       // a hold on the bus ended, which the writer tells the bus
  bool holdingClock_ = false;  // a monitor's token, while it is behind in virtual time
  ReceiveBacklog backlog_{kOutbox};
  std::uint32_t sent_ = 0;
  std::uint32_t sentReported_ = 0;
  std::uint32_t posted_ = 0;    // messages other than woke put in the outbox
  std::shared_ptr<Wait> wait_;  // the station's last wait, until it runs again
  bool closing_ = false;
  bool stopping_ = false;  // the server ends the connection
  std::atomic<bool> finished_{false};
  std::thread writer_;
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
