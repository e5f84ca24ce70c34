// The window program's entry: WinMain gets the command line after the program's name, and its value
// becomes the exit status.
#include <dlfcn.h>
#include <windows.h>

#include <string>

#include "client_port.h"
#include "text.h"

namespace {

constexpr int kShow = 5;  // SW_SHOW

// Blanks separate the arguments, so an argument that has some (or is empty) is quoted.
std::u16string commandLine(int argc, char** argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    std::u16string argument = ce::utf8ToUtf16(argv[i]);
    if (i > 1) line += u' ';
    if (argument.empty() || argument.find_first_of(u" \t") != std::u16string::npos)
      line += u'"' + argument + u'"';
    else
      line += argument;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  ce::followBoardClock();
  std::u16string line = commandLine(argc, argv);
  // The program's own module, as a library's is its dlopen handle.
  HINSTANCE instance = dlopen(nullptr, RTLD_NOW);
  return WinMain(instance, nullptr, line.data(), kShow);
}
