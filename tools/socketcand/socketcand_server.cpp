#include "socketcand_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "bus_client.h"
#include "socketcand_protocol.h"

namespace socketcand {

namespace {

using namespace std::chrono_literals;

// How long a frame may wait for room in the station's transmit queue, which stays full only while
// nobody acknowledges (no other station at our bit rate). Then frames are refused until there is room.
constexpr auto kAcknowledgeLimit = 2s;
// python-can reads "< ok >" of rawmode with one recv() and takes anything after it for a failure, so
// frames start a moment after it; frames heard meanwhile wait, none is lost.
constexpr auto kRawModeSettle = 50ms;
// Frames heard at once go out in one write of up to this much.
constexpr std::size_t kBatch = 4096;
// What the kernel keeps for a client that does not read, at most (it doubles the value asked for).
constexpr int kSendBuffer = 64 * 1024;

// The program at the other end of a connection to `server` from `peer`, both on this machine, from the
// kernel's tables: "pid N" for a process of ours, "uid N" where the process cannot be seen (another
// user's), "?" when the socket is not found (the client has gone already).
std::string peerProgram(const sockaddr_in& peer, const sockaddr_in& server) {
  char local[32], remote[32];
  std::snprintf(local, sizeof local, "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
  std::snprintf(remote, sizeof remote, "%08X:%04X", server.sin_addr.s_addr, ntohs(server.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line, uid, inode;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer, retransmits;
    fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid;
    std::string timeout;
    fields >> timeout >> inode;
    if (from == local && to == remote) break;
    inode.clear();
  }
  if (inode.empty() || inode == "0") return "?";
  const std::string socket = "socket:[" + inode + "]";
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(fd.path(), unreadable) == socket) return "pid " + pid;
    }
  }
  return "uid " + uid;
}

std::string peerName(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

// One client: its reader thread answers its commands, and once it has opened the channel a second
// thread passes what its station hears to it.
class Connection {
 public:
  Connection(posix::UniqueFd socket, std::string name, const Settings& settings, const Server::Log& log)
      : socket_(std::move(socket)), name_(std::move(name)), settings_(settings), log_(log) {
    reader_ = std::thread([this] { serve(); });
  }
  ~Connection() {
    stopping_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
    reader_.join();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool finished() const { return finished_; }

 private:
  void serve() {
    log_("client " + name_ + " connected");
    if (write("< hi >")) readCommands();
    // Frames the client sent just before it closed still go out, before the pump's stop ends waits.
    if (bus_ && !stopping_) bus_->waitSent(kAcknowledgeLimit);
    closing_ = true;
    std::string lost;
    if (pump_.joinable()) pump_.join();
    if (bus_) {
      if (const auto dropped = bus_->dropped() + undelivered_) {
        lost = ", " + std::to_string(dropped) + " frames lost: it read them too slowly";
      }
      bus_.reset();
    }
    ::shutdown(socket_.get(), SHUT_RDWR);
    log_("client " + name_ + " gone" + lost);
    finished_ = true;
  }

  void readCommands() {
    ElementReader reader;
    char buffer[4096];
    const auto openBy = std::chrono::steady_clock::now() + settings_.openDeadline;
    while (true) {
      if (!bus_ && !readableBefore(openBy)) {
        error("no channel opened within " + std::to_string(settings_.openDeadline.count()) + " ms");
        return;
      }
      const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
      while (const auto element = reader.next()) {
        const bool carryOn = element->malformed ? error(element->text) : answer(parseCommand(element->text));
        if (!carryOn) return;
      }
    }
  }

  bool readableBefore(std::chrono::steady_clock::time_point deadline) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{socket_.get(), POLLIN, 0};
    return left.count() > 0 && ::poll(&readable, 1, static_cast<int>(left.count())) != 0;
  }

  // False when the connection is over.
  bool answer(const Command& command) {
    if (const auto* failed = std::get_if<Error>(&command)) return error(failed->text);
    if (std::holds_alternative<Echo>(command)) return write("< echo >");
    if (const auto* open = std::get_if<Open>(&command)) return openChannel(open->channel);
    if (!bus_) return error("open a channel first");
    if (std::holds_alternative<RawMode>(command)) {
      if (!write("< ok >")) return false;
      rawSince_ = std::chrono::steady_clock::now().time_since_epoch();
      raw_ = true;
      return true;
    }
    return send(std::get<Send>(command).frame);
  }

  bool openChannel(const std::string& channel) {
    if (bus_) return error("a channel is open already");
    if (channel != kChannel) return error("no such channel; the one channel is " + std::string(kChannel));
    try {
      bus_ = std::make_unique<can::BusClient>(settings_.board, settings_.bitrate, can::BusClient::Role::station,
                                              settings_.samplePointPermille);
      // The pump's wait has no limit in virtual time, where one would move the board's clock on while the
      // client says nothing; the end of the connection stops it instead.
      bus_->stopWaitingWhen(closing_);
    } catch (const std::system_error& failure) {
      log_("client " + name_ + ": cannot join the CAN bus: " + failure.what());
      return error("the board's CAN bus does not answer");
    }
    pump_ = std::thread([this] { pump(); });
    return write("< ok >");
  }

  bool send(const can::CanFrame& frame) {
    try {
      // Waits for room while the bus drains the queue, which slows a fast client down as a busy bus
      // would; a queue that stays full refuses the frame.
      const auto giveUp = bus_->now() + (refusing_ ? 0s : kAcknowledgeLimit);
      while (!bus_->send(frame, refusing_ ? 0ms : 100ms)) {
        if (stopping_) return false;
        if (bus_->now() >= giveUp) {
          refusing_ = true;
          return error("frame not sent: the transmit queue is full, as no station acknowledges at " +
                       std::to_string(settings_.bitrate) + " bit/s");
        }
      }
      refusing_ = false;
      return true;
    } catch (const std::system_error&) {
      error("the board's CAN bus went away");
      return false;
    }
  }

  void pump() {
    while (!closing_) {
      auto heard = bus_->virtualTime() ? bus_->receiveUntil(std::nullopt) : bus_->receive(100ms);
      if (!heard) {
        if (bus_->connected()) {
          if (!deliver({}, 0, false)) return;
          continue;
        }
        error("the board's CAN bus went away");
        ::shutdown(socket_.get(), SHUT_RD);  // ends the reader
        return;
      }
      std::string out;
      std::size_t frames = 0;
      while (heard) {
        // Each element after a space: python-can's reader drops the byte after the last whole element
        // of a read, which would otherwise be the '<' of a frame cut by the read.
        if (raw_) {
          out += " " + formatFrame(heard->frame, bus_->shown(heard->end));
          ++frames;
        }
        if (out.size() >= kBatch) break;
        heard = bus_->receive(0ms);
      }
      if (out.empty()) continue;
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(rawSince_.load()) + kRawModeSettle);
      if (!deliver(std::move(out), frames, !bus_->virtualTime())) return;
    }
  }

  // Passes frames on. In real time it waits for the client to read (its station's queue holds what the
  // bus sends meanwhile). In virtual time it does not wait: the pump holds its station's part of the
  // board's clock while it runs, and a client that stops reading would stop the clock for every station;
  // what the socket has no room for goes first the next time, and frames that come while some still
  // wait, or while an answer is being written, are dropped and counted. False when the socket failed.
  bool deliver(std::string frames, std::size_t count, bool block) {
    std::unique_lock held(writing_, std::defer_lock);
    if (block) {
      held.lock();
    } else if (!held.try_lock()) {
      undelivered_ += count;
      return true;
    }
    if (!sendWaiting(block)) return false;
    if (!waiting_.empty()) {
      undelivered_ += count;
      return true;
    }
    waiting_ = std::move(frames);
    return sendWaiting(block);
  }

  // Under writing_: sends what waits, all of it or, without `block`, what the socket takes now.
  bool sendWaiting(bool block) {
    while (!waiting_.empty()) {
      const ssize_t put =
          ::send(socket_.get(), waiting_.data(), waiting_.size(), MSG_NOSIGNAL | (block ? 0 : MSG_DONTWAIT));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && !block && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (put <= 0) return false;
      waiting_.erase(0, static_cast<std::size_t>(put));
    }
    return true;
  }

  bool error(const std::string& text) { return write(" " + formatError(text)); }

  // An answer, after the frames that wait; it may wait for the client to read.
  bool write(std::string_view text) {
    std::lock_guard held(writing_);
    if (!sendWaiting(true)) return false;
    waiting_ = text;
    return sendWaiting(true);
  }

  posix::UniqueFd socket_;
  const std::string name_;
  const Settings& settings_;
  const Server::Log& log_;
  std::mutex writing_;
  std::string waiting_;                        // under writing_: what the socket has not taken yet
  std::atomic<std::uint64_t> undelivered_{0};  // frames dropped for a client that did not read them
  std::atomic<bool> stopping_{false};          // the server closes the connection
  std::atomic<bool> closing_{false};           // the reader has ended
  std::atomic<bool> finished_{false};
  std::atomic<bool> raw_{false};
  std::atomic<std::chrono::steady_clock::duration> rawSince_{};
  bool refusing_ = false;                // the last frame found no room
  std::unique_ptr<can::BusClient> bus_;  // from open on; the pump runs while it is there
  std::thread pump_;
  std::thread reader_;
};

Server::Server(Settings settings, Log log)
    : settings_(std::move(settings)),
      log_([this, log = std::move(log)](const std::string& line) {
        std::lock_guard held(logging_);
        log(line);
      }),
      listener_(posix::listenLoopback(settings_.port, 16)) {}

Server::~Server() = default;

std::uint16_t Server::port() const {
  return posix::loopbackPort(listener_);
}

void Server::run(const posix::StopEvent& stop) {
  while (auto client = posix::acceptUnlessStopped(listener_, stop)) {
    // Finished connections give their places back before the next client is counted.
    clients_.remove_if([this](const Client& finished) {
      if (!finished.connection->finished()) return false;
      if (--perProgram_[finished.program] == 0) perProgram_.erase(finished.program);
      return true;
    });
    if (*client) accept(std::move(*client));
  }
  clients_.clear();
  perProgram_.clear();
}

void Server::accept(posix::UniqueFd client) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getpeername(client.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
  const int yes = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  sockaddr_in server{};
  socklen_t serverSize = sizeof server;
  ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&server), &serverSize);
  std::string program = peerProgram(address, server);
  std::size_t& ofProgram = perProgram_[program];
  std::string refusal;
  if (clients_.size() >= settings_.clients) {
    refusal = "too many clients: " + std::to_string(clients_.size()) + " are connected";
  } else if (ofProgram >= settings_.perProgram) {
    refusal = "this program has " + std::to_string(ofProgram) + " clients connected, the most one may have";
  }
  if (!refusal.empty()) {
    if (ofProgram == 0) perProgram_.erase(program);
    const std::string element = formatError(refusal);
    ::send(client.get(), element.data(), element.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    log_("client " + peerName(address) + " (" + program + ") refused: " + refusal);
    return;
  }
  ++ofProgram;
  clients_.push_back(
      {std::make_unique<Connection>(std::move(client), peerName(address), settings_, log_), std::move(program)});
}

}  // namespace socketcand
