/*
 * Runs a program to its end and returns its standard output and exit status. Standard output goes
 * through a pipe, which is read to end of file before waitpid, so a child that prints more than
 * the pipe holds cannot block forever. If the pipe or the spawn fails, the result keeps its
 * defaults: no output and status -1.
 */
#include "child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "own_programs.h"
#include "program_start.h"

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv = posix::ownProgramCommand(program, argv);
  std::vector<std::string> envp = testsupport::environmentWith(environment);
  auto argvPointers = testsupport::pointersTo(argv);
  auto envpPointers = testsupport::pointersTo(envp);

  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv.front().c_str(), &actions, nullptr, argvPointers.data(), envpPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, read would never report end of file.
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(out[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}
