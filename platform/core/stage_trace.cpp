/*
 * Appends timed step records to a file that several processes map at once, without a lock between
 * them. The mapping is made during static initialisation, and its success decides whether marking
 * is enabled. append relies on that and does not test the pointer itself.
 */
#include "stage_trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ce::stages {

namespace {

// The file: a count of records, then the records. Every process maps it and takes slots from the count.
struct Record {
  std::uint32_t step;
  std::uint32_t pid;
  std::int64_t ns;
};
constexpr std::size_t kRecords = std::size_t{1} << 22;
struct File {
  std::atomic<std::uint64_t> used;
  std::uint64_t reserved;
  Record records[kRecords];
};
// A lock behind the atomic would not be shared between processes.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

File* mapFile() {
  const char* path = std::getenv("BOARDSIM_STAGES");
  if (!path || !*path) return nullptr;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  void* mapped = MAP_FAILED;
  // Growing a new file fills it with zeros, so its count starts at 0; an existing one keeps its
  // records.
  if (fd >= 0 && ::ftruncate(fd, sizeof(File)) == 0)
    mapped = ::mmap(nullptr, sizeof(File), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd >= 0) ::close(fd);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "BOARDSIM_STAGES: cannot map %s; no steps are recorded\n", path);
    return nullptr;
  }
  return static_cast<File*>(mapped);
}

File* const file = mapFile();

}  // namespace

const bool detail::enabled = file != nullptr;

void detail::append(Step step, std::int64_t ns) {
  static const auto pid = static_cast<std::uint32_t>(::getpid());
  const std::uint64_t slot = file->used.fetch_add(1, std::memory_order_relaxed);
  // The count runs on past kRecords while further records are dropped.
  if (slot < kRecords) file->records[slot] = {static_cast<std::uint32_t>(step), pid, ns};
}

}  // namespace ce::stages
