// Runs a test program as a child process and collects what it prints.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
  std::string output;
  int status = -1;  // the exit status, -1 when the program did not exit normally
};

// `environment` holds NAME=value entries that replace or add to the test's own environment, and NAME
// entries that remove from it.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {});
