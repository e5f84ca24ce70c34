#include "server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>

#include "board.h"
#include "board_dir.h"
#include "client_clock.h"
#include "request_handler.h"
#include "requests.h"
#include "stage_trace.h"

namespace board {
namespace {

using ce::wire::Op;

using Greeting = ce::wire::call::OpenSession;

std::string greeting(bool accepted, uint64_t token = 0) {
  const ce::Reply reply{static_cast<DWORD>(accepted), accepted ? 0u : DWORD(ERROR_ACCESS_DENIED), 0};
  Greeting::Answer answer{token};
  if (const ce::clock::VirtualClock* clock = ce::clock::virtualClock()) {
    answer.virtualClock = TRUE;
    answer.now = static_cast<uint64_t>(clock->now().time_since_epoch().count());
  }
  return ce::wire::answer(reply, answer).message();
}

// In virtual time every answer follows the time it is given at.
std::string timeMessage(const ce::clock::VirtualClock& clock) {
  ce::wire::Writer time;
  time.u64(static_cast<uint64_t>(clock.now().time_since_epoch().count()));
  return time.message();
}

// A refusal that says which bound the client met and how many connections are open against it. Said
// without waiting: it fits in a new socket's empty buffer, and the accept loop must never wait on a client.
// The client reads it whether its own greeting got here first or not.
void refuseBusy(int fd, Greeting::Busy bound, size_t open) {
  const ce::Reply reply{FALSE, ERROR_BUSY, static_cast<DWORD>(open)};
  const std::string busy = ce::wire::answer(reply, Greeting::Answer{0, bound}).message();
  (void)!::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The client's process when it is the board's own user's.
std::optional<pid_t> ownUsersProcess(int fd) {
  const auto peer = posix::peerProcess(fd);
  if (!peer || !peer->ownUser()) return std::nullopt;
  return peer->pid;
}

// A greeting is no longer than the longer of the two (their fields have fixed sizes).
size_t longestGreeting() {
  return std::max(ce::wire::request<Greeting>({}).body().size(),
                  ce::wire::request<ce::wire::call::JoinSession>({}).body().size());
}

}  // namespace

Server::Server(Board& board) : Server(board, Limits{}) {}

Server::Server(Board& board, Limits limits)
    : board_(board),
      limits_(limits),
      listener_(posix::listenPrivate(ce::boardFiles(board.directory()).requests, SOCK_STREAM, 64)) {}

Server::~Server() {
  ::unlink(ce::boardFiles(board_.directory()).requests.c_str());
}

void Server::stop() {
  stop_.raise();
}

void Server::run() {
  while (auto fd = posix::acceptUnlessStopped(listener_, stop_)) {
    if (!*fd) continue;
    reapFinished();
    // Another user's is refused by its connection's thread.
    const auto peer = posix::peerProcess(fd->get());
    const pid_t process = peer ? peer->pid : 0;
    const bool ownUser = peer && peer->ownUser();
    std::lock_guard guard(lock_);
    size_t& ofProcess = perProcess_[process];
    if (connections_.size() >= limits_.connections || ofProcess >= limits_.perProcess) {
      // Refused here, before the client greets, so that a refused connection never holds a place.
      const bool full = connections_.size() >= limits_.connections;
      if (ownUser)
        refuseBusy(fd->get(), full ? Greeting::boardFull : Greeting::processFull,
                   full ? connections_.size() : ofProcess);
      if (ofProcess == 0) perProcess_.erase(process);
      continue;
    }
    ++ofProcess;
    auto& connection = connections_.emplace_back(std::make_unique<Connection>());
    connection->fd = std::move(*fd);
    connection->process = process;
    connection->thread = std::thread([this, raw = connection.get()] { serve(*raw); });
  }
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard guard(lock_);
    for (auto& connection : connections_)
      if (connection->fd) shutdown(connection->fd.get(), SHUT_RDWR);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection->thread.join();
}

void Server::reapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard guard(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->finished) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& connection : finished) connection->thread.join();
}

void Server::serve(Connection& connection) {
  const int fd = connection.fd.get();
  std::shared_ptr<Session> session;
  std::shared_ptr<ClientClock> processClock;  // with a virtual clock
  bool joined = false;                        // a thread's connection, which carries its token
  bool takesPart = false;                     // its thread holds the token between requests too
  bool owner = false;                         // the session's first connection: its end is the process's end
  uint64_t token = 0;
  std::optional<ConnectionToken> clockToken;
  std::string body;
  const std::optional<pid_t> pid = ownUsersProcess(fd);
  try {
    const auto greetingDeadline = std::chrono::steady_clock::now() + limits_.greetingDeadline;
    if (pid && ce::wire::receiveBefore(fd, body, longestGreeting(), greetingDeadline)) {
      ce::wire::Reader hello(body);
      const auto op = static_cast<Op>(hello.u32());
      if (op == Op::OpenSession) {
        Greeting::Request request;  // the pid it gives is not used: the kernel's is kept
        ce::wire::takeFields(hello, request);
        if (hello.done()) {
          session = board_.openSession(static_cast<DWORD>(*pid));
          if (ce::clock::VirtualClock* clock = ce::clock::virtualClock())
            processClock = std::make_shared<ClientClock>(*clock);
          owner = true;
          static std::mutex randomLock;
          static std::mt19937_64 random{std::random_device{}()};
          std::lock_guard guard(randomLock);
          token = random();
        }
      } else if (op == Op::JoinSession) {
        ce::wire::call::JoinSession::Request request;
        ce::wire::takeFields(hello, request);
        std::lock_guard guard(lock_);
        if (auto it = sessions_.find(request.token); hello.done() && it != sessions_.end()) {
          session = it->second.session.lock();
          processClock = it->second.clock;
          joined = true;
          takesPart = request.takesPart;
        }
      }
    }
    // The token is known before the client has it: its next connection may join before this one goes on.
    if (owner) {
      std::lock_guard guard(lock_);
      sessions_[token] = {session, processClock};
    }
    if (session && ce::wire::send(fd, greeting(true, token))) {
      RequestContext context{board_, *session, [this] { stop(); }};
      if (joined && processClock) {
        if (takesPart) processClock->join();
        clockToken.emplace(*processClock, takesPart);
        context.token = &*clockToken;
      }
      // In virtual time nothing is gained by watching: the next request comes after a chain of hand-overs
      // across processes, and a watching thread takes the CPU that one of them needs.
      const auto watch = processClock ? std::chrono::microseconds{} : ce::wire::kSpin;
      while (ce::wire::receive(fd, body, watch)) {
        ce::stages::mark(ce::stages::Step::boardReceived);
        // A thread that does not take part holds a token only while the board works for it.
        if (clockToken && !takesPart) clockToken->takeBack();
        std::string answer = answerRequest(context, body);
        if (clockToken && !takesPart) clockToken->lend();
        if (processClock) answer.insert(0, timeMessage(processClock->clock()));
        ce::stages::mark(ce::stages::Step::answerSending);
        if (!ce::wire::send(fd, answer)) break;
      }
    } else {
      ce::wire::send(fd, greeting(false));
    }
  } catch (const std::exception&) {
    // The connection's boundary: what fails in it ends the connection, never the board.
  }
  // Its thread has ended or gone, with the token or without it.
  if (clockToken) clockToken->lend();
  if (owner) {
    {
      std::lock_guard guard(lock_);
      sessions_.erase(token);
    }
    session->end();
  }
  {
    std::lock_guard guard(lock_);
    connection.fd.reset();
    if (--perProcess_[connection.process] == 0) perProcess_.erase(connection.process);
  }
  connection.finished = true;
}

}  // namespace board
