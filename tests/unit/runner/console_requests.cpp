/*
 * Stands between the console and the platform's CreateFileW and DeviceIoControl, passing calls on
 * and leaving an entry for each in one shared record. Tests take that record, wait for a request
 * to appear in it, or install a script that answers requests in the driver's place. The mutex
 * guards the record but not the script.
 */
#include "console_requests.h"

#include <mutex>
#include <utility>

#include "board_clock.h"

namespace runner_test {

namespace {

std::mutex recording;
ce::clock::Condition newRequest;  // on the board's clock, which sees the console's waits
ConsoleRequests recorded;
RequestScript script;  // set and reset while the console does not run

}  // namespace

ScriptedRequests::ScriptedRequests(RequestScript installed) {
  // Replaces whatever script was installed.
  script = std::move(installed);
}

ScriptedRequests::~ScriptedRequests() {
  // Clears the slot instead of restoring an earlier script, so the lifetimes of two scripts must
  // not overlap.
  script = nullptr;
}

std::vector<DWORD> ConsoleRequests::Codes() const {
  std::vector<DWORD> codes;
  for (const Request& request : requests) codes.push_back(request.code);
  return codes;
}

ConsoleRequests TakeConsoleRequests() {
  std::lock_guard held(recording);
  // Taking and resetting happen under one lock, so a request made meanwhile is neither lost nor
  // returned twice.
  return std::exchange(recorded, {});
}

bool AwaitConsoleRequest(DWORD code, std::chrono::milliseconds limit) {
  std::unique_lock held(recording);
  // The search covers the whole current record, so a request made before this call counts too,
  // unless it has been taken since.
  return newRequest.wait_for(held, limit, [code] {
    return std::any_of(recorded.requests.begin(), recorded.requests.end(),
                       [code](const Request& request) { return request.code == code; });
  });
}

}  // namespace runner_test

using runner_test::newRequest;
using runner_test::recorded;
using runner_test::recording;
using runner_test::script;

// The platform's own routines, under the names the link gives them.
extern "C" {

// The part after __real_ and __wrap_ is the mangled C++ name, which encodes the parameter types:
// changing one of them changes the symbol to be wrapped.
HANDLE __real__Z11CreateFileWPKDsjjP20_SECURITY_ATTRIBUTESjjPv(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                                               DWORD, HANDLE);
BOOL __real__Z15DeviceIoControlPvjS_jS_jPjP11_OVERLAPPED(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                                         LPOVERLAPPED);

HANDLE __wrap__Z11CreateFileWPKDsjjP20_SECURITY_ATTRIBUTESjjPv(LPCWSTR name, DWORD access, DWORD share,
                                                               LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                                               DWORD flags, HANDLE templateFile) {
  {
    // The name is recorded before the call, so an open that fails is listed too.
    std::lock_guard held(recording);
    recorded.opened.push_back(name);
  }
  return __real__Z11CreateFileWPKDsjjP20_SECURITY_ATTRIBUTESjjPv(name, access, share, security, disposition, flags,
                                                                 templateFile);
}

BOOL __wrap__Z15DeviceIoControlPvjS_jS_jPjP11_OVERLAPPED(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                                         DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  const BYTE* input = static_cast<const BYTE*>(in);
  // The input is copied before the call, because a script or the driver may write its result into
  // the same buffer. A null pointer gives an empty copy, whatever size came with it.
  runner_test::Request request{code, std::vector<BYTE>(input, input + (in ? inSize : 0)), {}, FALSE};
  const std::optional<BOOL> scripted = script ? script(code, in, inSize) : std::nullopt;
  const BOOL done = scripted ? *scripted
                             : __real__Z15DeviceIoControlPvjS_jS_jPjP11_OVERLAPPED(device, code, in, inSize, out,
                                                                                   outSize, returned, overlapped);
  request.done = done;
  const BYTE* output = static_cast<const BYTE*>(out);
  request.out.assign(output, output + (out ? outSize : 0));
  {
    // The lock is taken only after the request has returned, so a read that blocks does not hold
    // up other threads. Entries therefore stand in the order of completion.
    std::lock_guard held(recording);
    recorded.requests.push_back(std::move(request));
  }
  newRequest.notify_all();
  return done;
}

}  // extern "C"
