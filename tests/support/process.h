// Running the project's programs as a user would, for system tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program from the build's bin/ (or a path) with extra environment entries ("NAME=value") and
// standard input; kills it after `limit`.
ProcessResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                         const std::string& input = {}, std::chrono::milliseconds limit = std::chrono::seconds(60));

std::filesystem::path binary(const std::string& name);

// A program running beside the test, with its standard output readable line by line, and its error
// output too when asked for (otherwise it goes to the test's own).
class ChildProcess {
 public:
  enum class Errors { shown, readable };
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
               Errors errors = Errors::shown);
  ~ChildProcess();  // kills it if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its output without the line end; empty at its end or after `limit`.
  std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The same from its error output (Errors::readable); a program that writes more there than the pipe
  // holds blocks until it is read.
  std::string readErrorLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void kill();       // SIGKILL, and waits for it
  void interrupt();  // SIGINT, as Ctrl-C; does not wait
  // Waits for it to end; its exit status, or 128 + signal.
  int wait();
  int pid() const { return pid_; }

 private:
  struct Output {
    int fd = -1;
    std::string pending;
  };
  static std::string readLineOf(Output& output, std::chrono::milliseconds limit);

  int pid_ = -1;
  Output out_;
  Output err_;
};

// A board process in a fresh private directory: started on construction, stopped (or killed) at the end.
// Its clock is virtual, so that the tests' timeouts and pauses cost no host time, unless real time is what
// a test is about.
class BoardProcess {
 public:
  enum class Clock { virtualTime, realTime };
  explicit BoardProcess(Clock clock = Clock::virtualTime);
  // With these further options of `boardsim start`.
  explicit BoardProcess(std::vector<std::string> startOptions, Clock clock = Clock::virtualTime);
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  // BOARDSIM_DIR=... for programs that should use this board.
  std::string environment() const { return "BOARDSIM_DIR=" + directory_.string(); }
  // boardsim with --dir of this board appended.
  ProcessResult boardsim(std::vector<std::string> args) const;
  void start();
  void kill();  // SIGKILL, as a crash would
  std::string debugLog() const;

 private:
  std::filesystem::path directory_;
  std::vector<std::string> startOptions_;
};

}  // namespace testsupport
