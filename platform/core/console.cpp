#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "board_clock.h"
#include "file_writes.h"
#include "text.h"

namespace ce {
namespace {

// Guards the capture chain, and keeps the writes of different threads apart.
std::mutex consoleLock;
ConsoleCapture* activeCapture = nullptr;

}  // namespace

void writeOutput(int fd, std::string_view bytes) {
  const int savedErrno = errno;
  // A full pipe or a stopped terminal would hold the board's virtual clock for as long as its reader
  // waits; a writer that would wait gives its token up meanwhile.
  pollfd room{fd, POLLOUT, 0};
  std::optional<clock::Outside> waiting;
  if (clock::isVirtual() && poll(&room, 1, 0) == 0) waiting.emplace();
  posix::writeAll(fd, bytes);  // a closed output loses the text, as on the target
  errno = savedErrno;
}

void writeConsole(std::u16string_view text) {
  const std::string bytes = utf16ToUtf8(text);
  std::lock_guard lock(consoleLock);
  if (activeCapture)
    activeCapture->text_ += bytes;
  else
    writeOutput(STDOUT_FILENO, bytes);
}

ConsoleCapture::ConsoleCapture() {
  std::lock_guard lock(consoleLock);
  previous_ = activeCapture;
  activeCapture = this;
}

ConsoleCapture::~ConsoleCapture() {
  std::lock_guard lock(consoleLock);
  activeCapture = previous_;
}

std::string ConsoleCapture::text() const {
  std::lock_guard lock(consoleLock);
  return text_;
}

}  // namespace ce
