/*
 * Checks that wide console output arrives as UTF-8, complete and in order, in a ConsoleCapture or
 * on standard output. A capture takes the text for as long as it lives, the innermost one first,
 * and its end hands output back to the outer capture or the descriptor. FdCapture watches the real
 * descriptor meanwhile, and a forked child with a pipe shows what survives a sudden end of the
 * process.
 */
#include "console.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fd_capture.h"

namespace {

TEST(Console, CaptureTakesTheOutputOfEveryThreadInsteadOfStandardOutput) {
  constexpr int kThreads = 4, kLines = 200;
  // Set up before the console capture, so that text slipping past the capture shows up in
  // `during`.
  FdCapture out(STDOUT_FILENO);
  std::string captured;
  {
    ce::ConsoleCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) wprintf(u"thread %d line %03d \u00E9\r\n", t, i);
      });
    for (std::thread& thread : threads) thread.join();
    captured = capture.text();
  }
  const std::string during = out.text();
  wprintf(u"after\r\n");
  // Restored before the checks, so that their failure messages reach the real standard output.
  out.restore();

  EXPECT_EQ(during, "");
  EXPECT_EQ(out.text(), "after\r\n");
  // Every line whole, and each thread's lines in its own order.
  std::map<int, int> nextLine;
  size_t start = 0;
  // Each step skips the two characters of the line end. `start` equals the size afterwards only if
  // no unfinished line is left over.
  for (size_t end; (end = captured.find("\r\n", start)) != std::string::npos; start = end + 2) {
    int thread = -1, line = -1;
    ASSERT_EQ(std::sscanf(captured.substr(start, end - start).c_str(), "thread %d line %d \xC3\xA9", &thread, &line), 2)
        << captured.substr(start, end - start);
    // A thread's entry starts at 0 when first seen, so a lost, repeated or swapped line breaks the
    // count.
    EXPECT_EQ(line, nextLine[thread]++);
  }
  EXPECT_EQ(start, captured.size());
  ASSERT_EQ(nextLine.size(), size_t(kThreads));
  for (const auto& [thread, count] : nextLine) EXPECT_EQ(count, kLines) << "thread " << thread;
}

TEST(Console, NestedCapturesTakeTurns) {
  ce::ConsoleCapture outer;
  wprintf(u"one ");
  {
    ce::ConsoleCapture inner;
    wprintf(u"two ");
    EXPECT_EQ(inner.text(), "two ");
  }
  wprintf(u"three");
  EXPECT_EQ(outer.text(), "one three");
}

// A child prints and ends at once: with any buffering, bytes would be lost.
TEST(Console, OutputReachesStandardOutputBeforeTheProcessEnds) {
  struct Ending {
    const char* name;
    void (*end)();
    int signal;  // 0: exits with status 0
  };
  // Neither ending flushes stdio buffers: _exit skips that step and SIGKILL cannot be caught.
  const Ending endings[] = {
      {"_exit", [] { _exit(0); }, 0},
      {"SIGKILL", [] { kill(getpid(), SIGKILL); }, SIGKILL},
  };
  // More than the 65536 bytes a Linux pipe holds by default, so the child can finish only while
  // the parent reads. That is why waitpid comes after the read loop.
  const std::u16string bulk(100000, u'x');
  const std::string expected = "first \xC3\xA9\r\nsecond\r\n" + std::string(bulk.size(), 'x');
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Text still buffered here would be copied by the fork and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
      wprintf(u"first \u00E9\r\n");
      wprintf(u"%s\r\n%s", u"second", bulk.c_str());
      ending.end();
      _exit(1);
    }
    // While the parent held this end open, read would never report the end of the data with 0.
    close(pipeFds[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      received.append(buffer, size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (ending.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
  }
}

}  // namespace
