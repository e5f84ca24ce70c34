/*
 * Keeps one mutex-guarded list of lines that record appends to, waking any waitFor that is looking
 * for its line.
 */
#include "probe_log.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace probe {
namespace {

struct Log {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> lines;
};

Log& log() {
  static Log instance;
  return instance;
}

}  // namespace

void record(std::string line) {
  {
    std::lock_guard lock(log().mutex);
    log().lines.push_back(std::move(line));
  }
  log().added.notify_all();
}

std::vector<std::string> recorded() {
  std::lock_guard lock(log().mutex);
  return log().lines;
}

void clearRecord() {
  std::lock_guard lock(log().mutex);
  log().lines.clear();
}

bool waitFor(std::string_view line, std::chrono::milliseconds timeout) {
  std::unique_lock lock(log().mutex);
  // Searches the whole list, so a line recorded before the call counts too; gives false if the
  // time runs out first.
  return log().added.wait_for(lock, timeout, [&] { return std::ranges::find(log().lines, line) != log().lines.end(); });
}

}  // namespace probe
