#include "socketcand_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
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

[[noreturn]] void throwError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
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
      if (const auto dropped = bus_->dropped()) {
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
    while (true) {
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
      bus_ = std::make_unique<can::BusClient>(settings_.board, settings_.bitrate);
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
        if (bus_->connected()) continue;
        error("the board's CAN bus went away");
        ::shutdown(socket_.get(), SHUT_RD);  // ends the reader
        return;
      }
      std::string out;
      while (heard) {
        // Each element after a space: python-can's reader drops the byte after the last whole element
        // of a read, which would otherwise be the '<' of a frame cut by the read.
        if (raw_) out += " " + formatFrame(heard->frame, heard->end);
        if (out.size() >= kBatch) break;
        heard = bus_->receive(0ms);
      }
      if (out.empty()) continue;
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(rawSince_.load()) + kRawModeSettle);
      if (!write(out)) return;
    }
  }

  bool error(const std::string& text) { return write(" " + formatError(text)); }

  bool write(std::string_view text) {
    std::lock_guard held(writing_);
    while (!text.empty()) {
      const ssize_t put = ::send(socket_.get(), text.data(), text.size(), MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  posix::UniqueFd socket_;
  const std::string name_;
  const Settings& settings_;
  const Server::Log& log_;
  std::mutex writing_;
  std::atomic<bool> stopping_{false};  // the server closes the connection
  std::atomic<bool> closing_{false};   // the reader has ended
  std::atomic<bool> finished_{false};
  std::atomic<bool> raw_{false};
  std::atomic<std::chrono::steady_clock::duration> rawSince_{};
  bool refusing_ = false;                // the last frame found no room
  std::unique_ptr<can::BusClient> bus_;  // from open on; the pump runs while it is there
  std::thread pump_;
  std::thread reader_;
};

Server::Server(Settings settings, Log log)
    : settings_(std::move(settings)), log_([this, log = std::move(log)](const std::string& line) {
        std::lock_guard held(logging_);
        log(line);
      }) {
  listener_ = posix::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throwError(errno, "socket");
  const int yes = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(settings_.port);
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throwError(errno, ("cannot listen on 127.0.0.1 port " + std::to_string(settings_.port)).c_str());
  }
  if (::listen(listener_.get(), 16) != 0) throwError(errno, "listen");
}

Server::~Server() = default;

std::uint16_t Server::port() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

void Server::run(const std::atomic<bool>& stop) {
  pollfd listening{listener_.get(), POLLIN, 0};
  while (!stop) {
    connections_.remove_if([](const auto& connection) { return connection->finished(); });
    if (::poll(&listening, 1, 100) > 0) accept();
  }
  connections_.clear();
}

void Server::accept() {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  posix::UniqueFd client(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC));
  if (!client) return;
  const int yes = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (connections_.size() >= kMaxClients) {
    const std::string refusal = formatError("too many clients");
    ::send(client.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL);
    log_("client " + peerName(address) + " refused: " + std::to_string(kMaxClients) + " clients already");
    return;
  }
  connections_.push_back(std::make_unique<Connection>(std::move(client), peerName(address), settings_, log_));
}

}  // namespace socketcand
