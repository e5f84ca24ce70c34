#include "cpu_share.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ce {

namespace {

using Clock = std::chrono::steady_clock;

// Above this share of a window spent waiting for a CPU, the thread's CPUs are taken to be busy. On two
// free CPUs the process's own short per-frame threads delay a spinner by 3-12 % of 20 ms, and by much
// more in an unlucky 5 ms; a CPU-bound competitor on the same CPUs makes it wait 90 % and more.
constexpr auto kSampleEvery = std::chrono::milliseconds(20);
constexpr double kBusyShare = 0.25;

enum class Override { none, always, never };

Override fromEnvironment() {
  const char* value = std::getenv("BOARDSIM_SPIN");
  if (!value) return Override::none;
  const std::string_view text(value);
  if (text == "always") return Override::always;
  if (text == "never") return Override::never;
  return Override::none;
}

int usableCpus() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The machine's runnable threads: the "running" half of /proc/loadavg's "running/total"; 0 when unknown.
int runnableThreads() {
  static const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  char text[128];
  const ssize_t size = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
  if (size <= 0) return 0;
  text[size] = '\0';
  double load[3];
  int running = 0, total = 0;
  return std::sscanf(text, "%lf %lf %lf %d/%d", &load[0], &load[1], &load[2], &running, &total) == 5 ? running : 0;
}

// The calling thread's total time waiting for a CPU, in nanoseconds ("cpu_time run_delay slices").
bool runDelay(int fd, std::uint64_t& delay) {
  char text[96];
  const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
  if (size <= 0) return false;
  text[size] = '\0';
  unsigned long long cpu = 0, waited = 0;
  if (std::sscanf(text, "%llu %llu", &cpu, &waited) != 2) return false;
  delay = waited;
  return true;
}

class ThreadSample {
 public:
  ThreadSample() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~ThreadSample() {
    if (fd_ >= 0) ::close(fd_);
  }
  ThreadSample(const ThreadSample&) = delete;
  ThreadSample& operator=(const ThreadSample&) = delete;

  bool pays() {
    const auto now = Clock::now();
    if (now - at_ < kSampleEvery) return pays_;
    std::uint64_t delay = 0;
    const int cpus = usableCpus();
    if (fd_ < 0 || !runDelay(fd_, delay) || cpus < 2) {
      pays_ = false;
    } else if (const int runnable = runnableThreads(); runnable > 0 && runnable <= cpus) {
      pays_ = true;  // the whole machine has a CPU for every runnable thread
    } else if (at_ != Clock::time_point{}) {
      const double window = std::chrono::duration<double, std::nano>(now - at_).count();
      pays_ = double(delay - delay_) < kBusyShare * window;
    }
    at_ = now;
    delay_ = delay;
    return pays_;
  }

 private:
  const int fd_;
  Clock::time_point at_{};
  std::uint64_t delay_ = 0;
  bool pays_ = true;  // until the first window says otherwise
};

}  // namespace

bool spinPays() {
  static const Override forced = fromEnvironment();
  if (forced != Override::none) return forced == Override::always;
  thread_local ThreadSample sample;
  return sample.pays();
}

}  // namespace ce
