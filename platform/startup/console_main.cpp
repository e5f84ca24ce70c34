// The console program's entry: the arguments in UTF-16, and wmain's value as the exit status.
#include <windows.h>

#include <string>
#include <vector>

#include "client_port.h"
#include "text.h"

int main(int argc, char** argv) {
  ce::followBoardClock();
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(ce::utf8ToUtf16(argv[i]));
  std::vector<WCHAR*> words;
  for (auto& argument : arguments) words.push_back(argument.data());
  words.push_back(nullptr);
  return wmain(argc, words.data());
}
