// What the console asks of the platform: the files it opens and the driver requests it makes, recorded
// on their way to the platform (the link routes the calls through here, see CMakeLists.txt).
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace runner_test {

struct Request {
  DWORD code;
  std::vector<BYTE> in;   // as the console handed it over
  std::vector<BYTE> out;  // as the driver left it
  BOOL done;

  template <class T>
  T Input() const {
    T value{};
    std::memcpy(&value, in.data(), std::min(sizeof value, in.size()));
    return value;
  }
  template <class T>
  T Output() const {
    T value{};
    std::memcpy(&value, out.data(), std::min(sizeof value, out.size()));
    return value;
  }
};

struct ConsoleRequests {
  std::vector<std::u16string> opened;
  std::vector<Request> requests;

  std::vector<DWORD> Codes() const;
};

// Everything recorded since the last call, which starts a new record.
ConsoleRequests TakeConsoleRequests();

// Waits until the current record holds a request with `code`: the request has returned, so what it set up
// (a filter, say) is in place. False after `limit`, a bound for a console that never makes it.
bool AwaitConsoleRequest(DWORD code, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The answer a test gives in the driver's place to one of the console's requests, for the driver's
// failures and faults that a station on the bus cannot provoke: nullopt lets the request reach the driver,
// else the request's outcome, with `in` (a CAN_TRANSFER's result, say) as the script left it.
using RequestScript = std::function<std::optional<BOOL>(DWORD code, void* in, DWORD inSize)>;

// Installs the script for the test's lifetime; the requests it answers are recorded too.
class ScriptedRequests {
 public:
  explicit ScriptedRequests(RequestScript script);
  ~ScriptedRequests();
  ScriptedRequests(const ScriptedRequests&) = delete;
  ScriptedRequests& operator=(const ScriptedRequests&) = delete;
};

}  // namespace runner_test
