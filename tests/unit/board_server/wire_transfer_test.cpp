// A message arrives whole however the socket splits it, whether the receiver watches the socket first or
// sleeps at once, and an end of stream anywhere in it is a failure, never a message.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "blocked_thread.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    // A descriptor stays -1 when socketpair fails, and is then not closed.
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void sendRaw(std::string_view bytes) {
    // The ASSERT also fails on a short send, so a test never goes on with fewer bytes queued than
    // it chose.
    ASSERT_EQ(::send(fds[0], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  int fds[2] = {-1, -1};
};

const std::string kBody = "a request's fields";

struct Split {
  size_t first;  // bytes there before the receiver starts
  std::chrono::microseconds spin;
};

class WireTransfer : public ::testing::TestWithParam<Split> {};

TEST_P(WireTransfer, ReceivesAMessageSplitAnywhere) {
  SocketPair pair;
  const std::string message = ce::wire::Writer().bytes(kBody).message();
  pair.sendRaw(std::string_view(message).substr(0, GetParam().first));
  std::string body;
  bool received = false;
  pid_t receiver = 0;
  std::atomic<bool> started{false};
  std::thread reading([&] {
    receiver = testsupport::currentThreadId();
    // Set after `receiver`: the atomic store makes the plain thread id visible to the test once it
    // sees true.
    started = true;
    received = ce::wire::receive(pair.fds[1], body, GetParam().spin);
  });
  while (!started) std::this_thread::yield();
  // When the first part is the whole message, the receiver may finish without ever blocking, so
  // there is nothing to wait for.
  if (GetParam().first < message.size()) {
    // Only a blocked receiver has used up the first part and its spin, so the rest really comes as
    // a second piece.
    ASSERT_TRUE(testsupport::waitUntilBlocked(receiver));
    pair.sendRaw(std::string_view(message).substr(GetParam().first));
  }
  // `received` and `body` are plain variables of the reading thread; the join makes them safe to
  // read.
  reading.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(ce::wire::Reader(body).bytes(), kBody);
}

// The message is 4 + 4 + 18 = 26 bytes: 2 and 3 cut the length prefix, 4 ends it, 7 falls before
// the text, 26 leaves nothing to send.
INSTANTIATE_TEST_SUITE_P(Splits, WireTransfer,
                         ::testing::Values(Split{0, 0us}, Split{0, ce::wire::kSpin}, Split{2, ce::wire::kSpin},
                                           Split{4, ce::wire::kSpin}, Split{7, ce::wire::kSpin},
                                           Split{4 + 4 + kBody.size(), ce::wire::kSpin}, Split{3, 0us}));

TEST(WireTransferEnd, AnEndOfStreamInsideAMessageFails) {
  for (size_t cut : {size_t{0}, size_t{2}, size_t{4}, size_t{9}}) {
    SocketPair pair;
    const std::string message = ce::wire::Writer().bytes(kBody).message();
    pair.sendRaw(std::string_view(message).substr(0, cut));
    // Ends the stream behind the bytes already queued; without it the receiver would wait for the
    // rest.
    shutdown(pair.fds[0], SHUT_WR);
    // Filled beforehand, so that the check below shows a failed receive empties it.
    std::string body = "left over";
    EXPECT_FALSE(ce::wire::receive(pair.fds[1], body, ce::wire::kSpin)) << "cut after " << cut;
    EXPECT_TRUE(body.empty());
  }
}

}  // namespace
