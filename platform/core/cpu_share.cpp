#include "cpu_share.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ce {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSampleEvery = std::chrono::milliseconds(5);

enum class Override { none, always, never };

Override fromEnvironment() {
  const char* value = std::getenv("BOARDSIM_SPIN");
  if (!value) return Override::none;
  const std::string_view text(value);
  if (text == "always") return Override::always;
  if (text == "never") return Override::never;
  return Override::none;
}

// The "running" half of the fourth field of /proc/loadavg ("running/total"); 0 when it cannot be read.
int runnableThreads() {
  static const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  char text[128];
  const ssize_t size = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
  if (size <= 0) return 0;
  text[size] = '\0';
  const char* slash = std::strchr(text, '/');
  if (!slash) return 0;
  const char* start = slash;
  while (start > text && start[-1] != ' ') --start;
  return std::atoi(start);
}

int usableCpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

bool sample() {
  const int runnable = runnableThreads();
  return runnable > 0 && runnable <= usableCpus();
}

}  // namespace

bool spinPays() {
  static const Override forced = fromEnvironment();
  if (forced != Override::none) return forced == Override::always;
  static std::atomic<Clock::rep> sampledAt{0};
  static std::atomic<bool> pays{false};
  const auto now = Clock::now().time_since_epoch().count();
  auto last = sampledAt.load(std::memory_order_relaxed);
  // One thread samples at a time; the others use the last figure.
  if (now - last >= std::chrono::duration_cast<Clock::duration>(kSampleEvery).count() &&
      sampledAt.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    pays.store(sample(), std::memory_order_relaxed);
  }
  return pays.load(std::memory_order_relaxed);
}

}  // namespace ce
