#include "eeprom.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "file_writes.h"

namespace i2c {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

posix::UniqueFd openOrFail(const std::filesystem::path& path, int flags) {
  posix::UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (!fd) fail(errno, "opening " + path.string());
  return fd;
}

void writeOrFail(int fd, std::span<const std::uint8_t> bytes, off_t offset, const std::string& what) {
  const ssize_t wrote = pwrite(fd, bytes.data(), bytes.size(), offset);
  if (wrote != static_cast<ssize_t>(bytes.size())) fail(wrote < 0 ? errno : EIO, what);
}

// A new part is erased. The image appears under its name only once it is whole, so a board killed
// while making it leaves no short image behind.
void createErased(const std::filesystem::path& image) {
  std::array<std::uint8_t, Eeprom::kSize> erased;
  erased.fill(0xFF);
  if (!posix::replaceFile(image, {reinterpret_cast<const char*>(erased.data()), erased.size()}))
    fail(errno, "creating " + image.string());
}

}  // namespace

Eeprom::Eeprom(const std::filesystem::path& image) {
  std::filesystem::path temporary = image;
  std::error_code ignored;
  std::filesystem::remove(temporary += ".tmp", ignored);  // of a creation that was cut short
  if (!std::filesystem::exists(image)) createErased(image);
  posix::UniqueFd file = openOrFail(image, O_RDWR);
  const ssize_t got = pread(file.get(), memory_.data(), memory_.size(), 0);
  if (got < 0) fail(errno, "reading " + image.string());
  char extra;
  if (got != static_cast<ssize_t>(memory_.size()) || pread(file.get(), &extra, 1, kSize) != 0)
    fail(EINVAL, image.string() + " is not a " + std::to_string(kSize) + "-byte image");
  fd_ = std::move(file);
  sync_.emplace(fd_.get());
}

Eeprom::~Eeprom() = default;

bool Eeprom::select(Direction, Clock::time_point when) {
  if (when < busyUntil_) return false;
  // The write cycle ends with the image on disk; the disk is nearly always done before the cycle.
  sync_->await();
  // A start before the stop abandons a write that was loading, as on the part.
  latchedPage_.reset();
  addressBytes_ = 0;
  return true;
}

void Eeprom::receive(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (addressBytes_ == 0) {
      addressHigh_ = byte & 0x0F;  // the word address has 12 bits; the part ignores the rest
      addressBytes_ = 1;
    } else if (addressBytes_ == 1) {
      pointer_ = static_cast<std::size_t>(addressHigh_) << 8 | byte;
      addressBytes_ = 2;
    } else {
      const std::size_t page = pointer_ - pointer_ % kPageSize;
      if (!latchedPage_) std::copy_n(memory_.begin() + page, kPageSize, latch_.begin());
      latchedPage_ = page;
      latch_[pointer_ % kPageSize] = byte;
      // The counter rolls over within the page: bytes past its end overwrite its start.
      pointer_ = page + (pointer_ + 1) % kPageSize;
    }
  }
}

void Eeprom::transmit(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& byte : bytes) {
    byte = memory_[pointer_];
    pointer_ = (pointer_ + 1) % kSize;
  }
}

void Eeprom::stop(Clock::time_point when) {
  if (!latchedPage_) return;
  const std::size_t page = *std::exchange(latchedPage_, std::nullopt);
  std::copy(latch_.begin(), latch_.end(), memory_.begin() + page);
  busyUntil_ = when + writeCycle_.load();
  persist(page);
}

// The whole page in one write, so that a board killed meanwhile keeps either the old page or the new.
// Once written, the page is the kernel's and outlives the board; the sync is for the host going down.
void Eeprom::persist(std::size_t page) {
  writeOrFail(fd_.get(), std::span(memory_).subspan(page, kPageSize), static_cast<off_t>(page),
              "writing the EEPROM image");
  sync_->request();
}

Eeprom::ImageSync::ImageSync(int fd) : fd_(fd), thread_([this](std::stop_token stop) { run(stop); }) {}

void Eeprom::ImageSync::request() {
  {
    std::lock_guard guard(mutex_);
    ++requested_;
  }
  changed_.notify_all();
}

void Eeprom::ImageSync::await() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = requested_;
  changed_.wait(lock, [&] { return synced_ >= wanted; });
  if (error_) fail(error_, "syncing the EEPROM image");
}

void Eeprom::ImageSync::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A stop waits for what was asked before it.
    changed_.wait(lock, stop, [&] { return requested_ > synced_; });
    if (requested_ == synced_) return;
    const std::uint64_t covered = requested_;
    lock.unlock();
    const int error = fdatasync(fd_) == 0 ? 0 : errno;
    lock.lock();
    synced_ = covered;
    if (error && !error_) error_ = error;
    changed_.notify_all();
  }
}

}  // namespace i2c
