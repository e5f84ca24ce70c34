// Waiting until another thread has blocked, for tests of calls that release blocked callers: what the
// kernel says of the thread (/proc), not a guess at how long it takes to get there.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

// The calling thread's kernel id, for waitUntilBlocked.
inline pid_t currentThreadId() {
  return ::gettid();
}

// True once the thread sleeps in the kernel (a wait, a lock, a socket); false when `limit` passes first.
inline bool waitUntilBlocked(pid_t thread, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the state follows the name, which may itself hold parentheses.
    const auto name = text.rfind(')');
    if (name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace testsupport
