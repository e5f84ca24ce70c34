// What a client checks before it sends the board a word: that the board's directory is the user's own
// with mode 0700, and that the server on its socket runs as the user or root. An impostor's directory or
// server gets nothing, and the client says why in one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "board_dir.h"
#include "client_port.h"
#include "private_socket.h"
#include "process.h"
#include "temporary_directory.h"
#include "unique_fd.h"

namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct stat directoryInfo(mode_t type, mode_t mode, uid_t owner) {
  struct stat info {};
  info.st_mode = type | mode;
  info.st_uid = owner;
  return info;
}

TEST(PrivateDirectory, IsADirectoryOfTheUsersOwnClosedToEveryoneElse) {
  const uid_t own = 1000;
  const struct {
    struct stat info;
    const char* refusal;  // empty when accepted
  } cases[] = {
      {directoryInfo(S_IFDIR, 0700, own), ""},
      {directoryInfo(S_IFDIR, 0500, own), ""},
      {directoryInfo(S_IFDIR, 0777, own), "mode 0777"},
      {directoryInfo(S_IFDIR, 0710, own), "mode 0710"},
      {directoryInfo(S_IFDIR, 0701, own), "mode 0701"},
      {directoryInfo(S_IFDIR, 0700, 1001), "uid 1001's"},
      {directoryInfo(S_IFDIR, 0700, 0), "uid 0's"},
      {directoryInfo(S_IFLNK, 0777, own), "is not a directory"},
      {directoryInfo(S_IFREG, 0600, own), "is not a directory"},
  };
  for (const auto& [info, refusal] : cases) {
    SCOPED_TRACE(refusal);
    const std::string why = posix::whyNotPrivate("/run/b", info, own);
    if (*refusal)
      EXPECT_THAT(why, HasSubstr(refusal));
    else
      EXPECT_EQ(why, "");
  }
}

TEST(PrivateDirectory, TrustsAServerOfItsOwnUserOrRoot) {
  EXPECT_TRUE(posix::trustedServer(1000, 1000));
  EXPECT_TRUE(posix::trustedServer(0, 1000));
  EXPECT_TRUE(posix::trustedServer(0, 0));
  EXPECT_FALSE(posix::trustedServer(1001, 1000));
  EXPECT_FALSE(posix::trustedServer(1000, 0));
}

// A listening socket in a directory, as an impostor would leave it; says whether anyone connected and
// what they sent.
class FakeServer {
 public:
  explicit FakeServer(const fs::path& directory) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, ce::boardFiles(directory).requests.c_str());
    EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    chmod(address.sun_path, 0777);
  }
  int fd() const { return fd_.get(); }
  void listen() { EXPECT_EQ(::listen(fd_.get(), 4), 0); }
  // The bytes of the first connection up to its end, or nothing when no one connected.
  std::optional<std::string> firstConnection() {
    pollfd waiting{fd_.get(), POLLIN, 0};
    if (poll(&waiting, 1, 0) != 1) return std::nullopt;
    posix::UniqueFd client(accept(fd_.get(), nullptr, nullptr));
    std::string bytes;
    char chunk[256];
    for (ssize_t n; (n = recv(client.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) bytes.append(chunk, size_t(n));
    return bytes;
  }

 private:
  posix::UniqueFd fd_;
};

TEST(ClientTrust, SendsNothingIntoADirectoryOpenToOthers) {
  testsupport::TemporaryDirectory directory;
  FakeServer impostor(directory.path());
  impostor.listen();
  ASSERT_EQ(chmod(directory.path().c_str(), 0777), 0);
  // The platform's own door, and boardsim setting a secret value as the user would.
  std::string why;
  EXPECT_EQ(ce::ClientPort::connect(directory.path(), &why), nullptr);
  EXPECT_THAT(why, HasSubstr("must be yours with mode 0700"));
  const testsupport::ProcessResult set = testsupport::runProgram(
      {"boardsim", "reg", "set", "HKEY_CURRENT_USER\\T", "V", "sz", "secret", "--dir", directory.path().string()});
  EXPECT_EQ(set.status, 1);
  EXPECT_THAT(set.err, HasSubstr("mode 0777"));
  EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << set.err;
  const testsupport::ProcessResult status =
      testsupport::runProgram({"boardsim", "status", "--dir", directory.path().string()});
  EXPECT_EQ(status.status, 1);
  EXPECT_THAT(status.err, HasSubstr("must be yours with mode 0700"));
  EXPECT_EQ(impostor.firstConnection(), std::nullopt);
}

// The directory is the user's; the server in it listens as another user, which only root can arrange here.
TEST(ClientTrust, SendsNothingToAServerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a server as another user";
  testsupport::TemporaryDirectory directory;
  FakeServer impostor(directory.path());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The listening socket takes the credentials of whoever calls listen.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    impostor.listen();
    (void)!write(report[1], "L", 1);
    pollfd waiting{impostor.fd(), POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) _exit(3);
    posix::UniqueFd client(accept(impostor.fd(), nullptr, nullptr));
    char byte;
    pollfd reading{client.get(), POLLIN, 0};
    poll(&reading, 1, 10000);
    _exit(recv(client.get(), &byte, 1, 0) == 0 ? 0 : 4);  // 0: the client closed without a word
  }
  char ready = 0;
  ASSERT_EQ(read(report[0], &ready, 1), 1);
  std::string why;
  EXPECT_EQ(ce::ClientPort::connect(directory.path(), &why), nullptr);
  EXPECT_THAT(why, HasSubstr("runs as uid 65534, not as you"));
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(report[0]);
  close(report[1]);
}

// The control for both: in a private directory, with a server of the user's own, the client does speak.
TEST(ClientTrust, GreetsAServerOfItsOwnInAPrivateDirectory) {
  testsupport::TemporaryDirectory directory;
  FakeServer own(directory.path());
  own.listen();
  std::thread answer([&] {
    pollfd waiting{own.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);
    posix::UniqueFd client(accept(own.fd(), nullptr, nullptr));
    char greeting[64];
    EXPECT_GT(recv(client.get(), greeting, sizeof greeting, 0), 0);
  });
  std::string why;
  EXPECT_EQ(ce::ClientPort::connect(directory.path(), &why), nullptr);  // it closes without answering
  answer.join();
  EXPECT_THAT(why, HasSubstr("no board answers in"));
}

TEST(ClientTrust, TheDefaultDirectoryIsInTheRuntimeDirectoryWhereThatExists) {
  testsupport::TemporaryDirectory runtime;
  ce::setBoardDirectory({});
  const char* kept = std::getenv("BOARDSIM_DIR");
  const std::string keptDir = kept ? kept : "";
  unsetenv("BOARDSIM_DIR");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(ce::boardDirectory(), runtime.path() / "boardsim");
  setenv("XDG_RUNTIME_DIR", (runtime.path() / "gone").c_str(), 1);
  EXPECT_EQ(ce::boardDirectory(), fs::path("/tmp/boardsim-" + std::to_string(getuid())));
  setenv("BOARDSIM_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(ce::boardDirectory(), runtime.path());
  unsetenv("XDG_RUNTIME_DIR");
  if (kept)
    setenv("BOARDSIM_DIR", keptDir.c_str(), 1);
  else
    unsetenv("BOARDSIM_DIR");
}

}  // namespace
