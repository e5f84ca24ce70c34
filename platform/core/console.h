// The console: text goes to standard output as UTF-8 at once, never buffered, so that nothing is lost
// when the program is killed.
#pragma once

#include <string>
#include <string_view>

namespace ce {

// Writes every byte to a program's output (posix::writeAll); errno is left as it was, and an output that
// is closed loses the text.
void writeOutput(int fd, std::string_view bytes);

// Every character is kept ("\r\n" stays "\r\n").
void writeConsole(std::u16string_view text);

// For tests: while one exists, the console output of every thread goes into it instead of standard
// output (into the newest, when they nest).
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The UTF-8 bytes written so far.
  std::string text() const;

 private:
  friend void writeConsole(std::u16string_view text);

  ConsoleCapture* previous_;
  std::string text_;
};

}  // namespace ce
