// Running the console's main routine in this process, as the program's start-up would.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"

namespace console_test {

struct Outcome {
  int status;
  std::string out;
};

// wmain with "VELMORA" and `words`; what it prints goes wherever the console goes now.
int CallConsole(const std::vector<std::string>& words);
// The same, capturing what it prints.
Outcome RunConsole(const std::vector<std::string>& words);
// For output that another thread is still writing: true once `text` has appeared within `limit`.
bool WaitForText(const ce::ConsoleCapture& capture, std::string_view text,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace console_test
