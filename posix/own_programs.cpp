/*
 * Builds a command line as words and hands it to execvp. ownProgramCommand decides between the
 * emulated and the direct form, and the other two functions derive from it, so the file executed
 * and its arguments agree on the form.
 */
#include "own_programs.h"

#include <unistd.h>

namespace posix {

std::vector<std::string> ownProgramCommand(const std::string& program, const std::vector<std::string>& argv) {
#ifdef CE_TARGET_EMULATOR
  // The emulator's words (no word has a space), then -0 to keep the program's argv[0].
  std::vector<std::string> command;
  std::string words = CE_TARGET_EMULATOR;
  // With the emulator text "emu -L root", program "/p" and argv {"a", "b"}, the result is emu, -L,
  // root, -0, a, /p, b. Repeated or trailing spaces give empty words, which are skipped.
  for (std::string::size_type at = 0; at <= words.size();) {
    auto end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    if (end > at) command.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  if (!argv.empty()) command.insert(command.end(), {"-0", argv.front()});
  command.push_back(program);
  if (!argv.empty()) command.insert(command.end(), argv.begin() + 1, argv.end());
  return command;
#else
  std::vector<std::string> command{argv};
  if (command.empty()) command.push_back(program);
  return command;
#endif
}

std::string ownProgramFile(const std::string& program) {
  return ownProgramCommand(program, {}).front();
}

void execOwnProgram(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<std::string> command = ownProgramCommand(program, argv);
  std::vector<char*> pointers;
  // The pointers refer into command's strings, so command must not change before execvp.
  for (auto& word : command) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  execvp(ownProgramFile(program).c_str(), pointers.data());
}

}  // namespace posix
