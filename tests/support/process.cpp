#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "own_programs.h"
#include "program_start.h"
#include "temporary_directory.h"

namespace testsupport {

std::filesystem::path binary(const std::string& name) {
  return std::filesystem::path(CE_BIN_DIR) / name;
}

namespace {

void drain(int fd, std::string& into) {
  char chunk[4096];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) into.append(chunk, static_cast<size_t>(n));
}

std::string programPath(const std::string& name) {
  return name.find('/') == std::string::npos ? binary(name).string() : name;
}

// Starts the program with each descriptor pair's first as its second (its standard input, output or
// error). posix_spawn rather than fork and exec: the tests' processes have threads of their own, and a
// forked child that allocates before its exec can wait for ever on a lock that one of them held at the
// fork (under the address sanitizer, one boardsim write in about 50 beside a thread opening EEP1: did).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            std::initializer_list<std::pair<int, int>> descriptors) {
  const std::string program = programPath(argv.at(0));
  // Programs of this build (its bin/ and the tests' own probes) may need the target's emulator; others (a
  // shell) run as they are.
  const bool own = program.starts_with(CE_BUILD_DIR);
  std::vector<std::string> command = own ? posix::ownProgramCommand(program, argv) : argv;
  const std::string file = own ? posix::ownProgramFile(program) : program;
  std::vector<std::string> variables = environmentWith(environment);
  const std::vector<char*> words = pointersTo(command);
  const std::vector<char*> envp = pointersTo(variables);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& [from, to] : descriptors) posix_spawn_file_actions_adddup2(&actions, from, to);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, file.c_str(), &actions, nullptr, words.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::system_error(failed, std::generic_category(), "cannot start " + program);
  return child;
}

int exitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           Errors errors) {
  int out[2], err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) || (errors == Errors::readable && pipe2(err, O_CLOEXEC))) {
    throw std::runtime_error("pipe");
  }
  pid_ = errors == Errors::readable ? spawn(argv, environment, {{out[1], 1}, {err[1], 2}})
                                    : spawn(argv, environment, {{out[1], 1}});
  close(out[1]);
  out_.fd = out[0];
  if (errors == Errors::readable) {
    close(err[1]);
    err_.fd = err[0];
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill();
  close(out_.fd);
  if (err_.fd >= 0) close(err_.fd);
}

std::string ChildProcess::readLine(std::chrono::milliseconds limit) {
  return readLineOf(out_, limit);
}

std::string ChildProcess::readErrorLine(std::chrono::milliseconds limit) {
  if (err_.fd < 0) throw std::logic_error("the error output of this child is not readable");
  return readLineOf(err_, limit);
}

std::string ChildProcess::readLineOf(Output& output, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (output.pending.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{output.fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
    size_t before = output.pending.size();
    drain(output.fd, output.pending);
    if (output.pending.size() == before) return {};
  }
  size_t end = output.pending.find('\n');
  std::string line = output.pending.substr(0, end);
  output.pending.erase(0, end + 1);
  return line;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait();
}

void ChildProcess::interrupt() {
  if (pid_ > 0) ::kill(pid_, SIGINT);
}

int ChildProcess::wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return exitStatus(status);
}

ProcessResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& input, std::chrono::milliseconds limit) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  const pid_t child = spawn(argv, environment, {{in[0], 0}, {out[1], 1}, {err[1], 2}});
  close(in[0]);
  close(out[1]);
  close(err[1]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (auto& fd : fds) {
      if (fd.fd < 0 || !fd.revents) continue;
      size_t before = result.out.size() + result.err.size();
      drain(fd.fd, fd.fd == out[0] ? result.out : result.err);
      if (result.out.size() + result.err.size() == before) {
        fd.fd = -1;
        --open;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = exitStatus(status);
  return result;
}

BoardProcess::BoardProcess(Clock clock) : BoardProcess(std::vector<std::string>{}, clock) {}

BoardProcess::BoardProcess(std::vector<std::string> startOptions, Clock clock)
    : startOptions_(std::move(startOptions)) {
  startOptions_.insert(startOptions_.begin(), {"--clock", clock == Clock::virtualTime ? "virtual" : "real"});
  directory_ = makeTemporaryDirectory("board-system");
  start();
}

BoardProcess::~BoardProcess() {
  if (boardsim({"stop"}).status != 0) kill();
  std::filesystem::remove_all(directory_);
}

ProcessResult BoardProcess::boardsim(std::vector<std::string> args) const {
  args.insert(args.begin(), "boardsim");
  args.push_back("--dir");
  args.push_back(directory_.string());
  return runProgram(args);
}

void BoardProcess::start() {
  std::vector<std::string> words{"start", "--drivers", CE_TEST_DRIVER_DIR};
  words.insert(words.end(), startOptions_.begin(), startOptions_.end());
  ProcessResult started = boardsim(words);
  if (started.status != 0) throw std::runtime_error("boardsim start failed: " + started.err);
}

void BoardProcess::kill() {
  // The board holds its lock while any of its threads lives: a free lock means it has gone, and its pid
  // may be another process's by now.
  const int lock = open((directory_ / "board.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (lock < 0) return;
  std::ifstream pidFile(directory_ / "board.pid");
  pid_t pid = 0;
  if (flock(lock, LOCK_EX | LOCK_NB) != 0 && pidFile >> pid && pid > 0) {
    ::kill(pid, SIGKILL);
    // Gone once the last of its threads has closed its files, the socket among them. Until then it may
    // still accept connections, and a board started meanwhile would take it for a running one.
    for (int i = 0; i < 1000 && flock(lock, LOCK_EX | LOCK_NB) != 0; ++i) usleep(10000);
  }
  close(lock);
}

std::string BoardProcess::debugLog() const {
  std::ifstream log(directory_ / "debug.log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

}  // namespace testsupport
