// Starting one of this build's own programs from another. A cross build's programs run under the
// target's emulator, and the host kernel does not know to hand them to it, so their command line
// names the emulator first.
#pragma once

#include <string>
#include <vector>

namespace posix {

// The command line that runs `program` (a path) with `argv` (argv[0] first, as the program sees it).
std::vector<std::string> ownProgramCommand(const std::string& program, const std::vector<std::string>& argv);

// The file to exec for that command line: the emulator (a name to look for on PATH) or the program.
std::string ownProgramFile(const std::string& program);

// execvp of ownProgramFile with ownProgramCommand; returns only on a failure, with errno set.
void execOwnProgram(const std::string& program, const std::vector<std::string>& argv);

}  // namespace posix
