// How the board names a client process in its status: from the process's command line, also when the
// program runs under an emulator.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board_dir.h"

namespace {

// A shell with the given argv, which waits on its standard input until the end of the test.
class FakeCommandLine {
 public:
  explicit FakeCommandLine(std::vector<std::string> argv) {
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      // sh -c SCRIPT NAME ARGS...: the words after the script are the shell's own name and arguments.
      std::vector<char*> args;
      for (auto& word : argv) args.push_back(word.data());
      args.push_back(nullptr);
      execv("/bin/sh", args.data());
      _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
  }
  ~FakeCommandLine() {
    close(stdin_);
    waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int stdin_ = -1;
};

TEST(ProgramName, IsTheBaseNameAndForBoardsimItsCommandAlsoUnderAnEmulator) {
  struct Case {
    std::vector<std::string> argv;
    std::string name;
  };
  const Case cases[] = {
      {{"/opt/build/bin/VELMORA", "-c", "read line", "--runtest"}, "VELMORA"},
      {{"/opt/build/bin/boardsim", "-c", "read line", "peer"}, "boardsim -c"},
      {{"qemu-arm", "-c", "read line", "-0", "boardsim", "/opt/build-arm/bin/boardsim", "peer"}, "boardsim peer"},
      {{"/usr/bin/qemu-arm", "-c", "read line", "-0", "VELMORA", "/opt/build-arm/bin/VELMORA"}, "VELMORA"},
      {{"qemu-arm", "-c", "read line", "-0"}, "qemu-arm"},
  };
  for (const auto& c : cases) {
    FakeCommandLine process(c.argv);
    // The shell's command line is the argv given from its exec on; wait until it is there.
    std::string name;
    for (int attempt = 0; attempt < 200 && name != c.name; ++attempt) {
      name = ce::programName(process.pid());
      if (name != c.name) usleep(10000);
    }
    EXPECT_EQ(name, c.name) << c.argv.front();
  }
}

}  // namespace
