// The servers' side of their sockets: private and loopback listeners, the stop that ends an accept
// loop, the kernel's word on a peer, the pid lock and Ctrl-C as a stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "listeners.h"
#include "pid_lock.h"
#include "stop_signals.h"
#include "temporary_directory.h"

namespace {

// The cases run the socket, lock and signal helpers against the real kernel, with one process
// playing both sides. A listener's descriptor goes to acceptUnlessStopped together with a
// StopEvent, and the result is a connection, or empty once that event is raised. Several cases
// destroy a holder early, by reset or by leaving a scope, to check what remains afterwards. In
// this helper the zeroed address keeps sun_path terminated, because the copy leaves its last byte
// alone.
posix::UniqueFd connectUnix(const std::filesystem::path& path) {
  posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

TEST(ListenPrivate, IsTheUsersAloneAndReplacesOnlyAStaleSocket) {
  testsupport::TemporaryDirectory directory;
  const auto path = directory.path() / "door";
  std::optional<posix::UniqueFd> first = posix::listenPrivate(path, SOCK_STREAM, 4);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first.reset();  // the socket file stays, as a crashed server leaves it
  const posix::UniqueFd second = posix::listenPrivate(path, SOCK_STREAM, 4);
  posix::StopEvent stop;
  // The connection waits in the listener's backlog, so connecting before the accept does not block
  // and one thread is enough.
  const posix::UniqueFd client = connectUnix(path);
  const auto accepted = posix::acceptUnlessStopped(second, stop);
  ASSERT_TRUE(accepted && *accepted);

  const auto file = directory.path() / "not-a-socket";
  std::ofstream(file) << "kept";
  try {
    posix::listenPrivate(file, SOCK_STREAM, 4);
    ADD_FAILURE() << "listened over a file";
  } catch (const std::system_error& error) {
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // system's own error text after it open.
    EXPECT_EQ(std::string(error.what()).rfind("cannot listen on " + file.string() + ": ", 0), 0u) << error.what();
  }
  std::string kept;
  std::ifstream(file) >> kept;
  EXPECT_EQ(kept, "kept");
}

TEST(ListenLoopback, ListensOnThisMachineOnly) {
  // Port 0 lets the kernel pick a free port, so the test does not depend on a fixed one.
  const posix::UniqueFd listener = posix::listenLoopback(0, 4);
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(posix::loopbackPort(listener), 0);
  // The port taken cannot be listened on again.
  EXPECT_THROW(posix::listenLoopback(posix::loopbackPort(listener), 4), std::system_error);
}

TEST(AcceptUnlessStopped, AWaitingAcceptEndsWhenTheStopIsRaised) {
  const posix::UniqueFd listener = posix::listenLoopback(0, 4);
  posix::StopEvent stop;
  // The outer optional is empty until the thread has stored a result; the inner one is empty when
  // the accept ended by the stop.
  std::optional<std::optional<posix::UniqueFd>> result;
  std::thread waiting([&] { result = posix::acceptUnlessStopped(listener, stop); });
  // The raise may come before or after the thread starts to wait, and the accept must end in both
  // orders.
  stop.raise();
  waiting.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(stop.flag());
  // A raised stop stays raised.
  EXPECT_FALSE(posix::acceptUnlessStopped(listener, stop));
}

TEST(PeerProcess, IsTheKernelsWordOnTheOtherEnd) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // This process made both ends, so the peer's pid is its own.
  const posix::UniqueFd one(ends[0]), other(ends[1]);
  const auto peer = posix::peerProcess(one.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_TRUE(peer->ownUser());
  EXPECT_FALSE((posix::PeerProcess{::getpid(), ::geteuid() + 1}.ownUser()));
}

TEST(PidLock, OneHolderAtATimeNamedInTheFile) {
  testsupport::TemporaryDirectory directory;
  const auto file = directory.path() / "run.lock";
  // Held in an optional so that reset can release the lock in mid-test.
  std::optional<posix::PidLock> held(file);
  ASSERT_TRUE(held->take());
  held->nameHolder();
  posix::PidLock other(file);  // another open of the file, as another process has
  EXPECT_FALSE(other.take());
  EXPECT_EQ(other.holder(), ::getpid());
  held.reset();
  EXPECT_TRUE(other.take());
  EXPECT_THROW(posix::PidLock(directory.path() / "missing" / "run.lock"), std::system_error);
}

TEST(StopOnSignals, CtrlCRaisesTheStopWhileTheGuardLives) {
  posix::StopEvent stop;
  {
    const posix::StopOnSignals signals(stop);
    posix::StopEvent another;
    EXPECT_THROW(posix::StopOnSignals{another}, std::logic_error);
    // raise returns only after the handler has run in this thread, so the stop can be checked at
    // once.
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(stop.raised());
  }
  // Afterwards the signal is ignored: the process goes on.
  ASSERT_EQ(::raise(SIGTERM), 0);
  posix::StopEvent later;
  // A new guard is accepted now that the first is gone, and the earlier signals do not carry over
  // to its stop.
  const posix::StopOnSignals again(later);
  EXPECT_FALSE(later.raised());
}

}  // namespace
