/*
 * Calls the console's wmain in the test process with UTF-16 arguments built from UTF-8 words.
 * RunConsole starts its capture before the call, so the text covers the whole run, while
 * WaitForText polls a capture that the caller keeps alive.
 */
#include "console_run.h"

#include <windows.h>

#include <thread>

#include "text.h"

namespace console_test {

int CallConsole(const std::vector<std::string>& words) {
  std::vector<std::u16string> text{u"VELMORA"};
  for (const std::string& word : words) text.push_back(ce::utf8ToUtf16(word));
  // Pointers are taken only once text is complete, since growing it could move the strings and
  // leave them dangling.
  std::vector<WCHAR*> argv;
  for (std::u16string& word : text) argv.push_back(word.data());
  argv.push_back(nullptr);
  return wmain(int(text.size()), argv.data());
}

Outcome RunConsole(const std::vector<std::string>& words) {
  ce::ConsoleCapture capture;
  const int status = CallConsole(words);
  return {status, capture.text()};
}

bool WaitForText(const ce::ConsoleCapture& capture, std::string_view text, std::chrono::milliseconds limit) {
  // The console offers nothing to wait on, so this looks again every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (capture.text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace console_test
