// Redirects a file descriptor of this process into a temporary file for the life of the object.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), file_(std::tmpfile()) {
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~FdCapture() {
    restore();
    std::fclose(file_);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Puts the descriptor back; what was written stays readable.
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  std::string text() const {
    std::string text;
    char buffer[4096];
    ssize_t n;
    for (off_t offset = 0; (n = pread(fileno(file_), buffer, sizeof buffer, offset)) > 0; offset += n)
      text.append(buffer, size_t(n));
    return text;
  }

 private:
  int fd_;
  FILE* file_;
  int saved_;
};
