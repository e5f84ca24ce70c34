// A second process for the board's system tests: holds a device file open until killed, sets or pulses a
// named event, writes whole pages of a stream device over and over, or calls the board from many threads at once.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "text.h"

// `count` writes of one 32-byte page filled with `value`, at pages 0, 1, 2, ... of the first `pages`;
// 0 when every write took the whole page.
int writePages(const std::u16string& name, BYTE value, int count, int pages) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  BYTE page[32];
  std::memset(page, value, sizeof page);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    DWORD written = 0;
    SetFilePointer(file, (i % pages) * 32, nullptr, FILE_BEGIN);
    if (!WriteFile(file, page, sizeof page, &written, nullptr) || written != sizeof page) ++failures;
  }
  CloseHandle(file);
  return failures ? 1 : 0;
}

// `count` threads that each create an event, so that each holds a connection to the board while it lives;
// prints how many were served and how many refused as busy, then holds them all until killed.
[[noreturn]] void holdThreads(int count) {
  std::vector<DWORD> outcome(static_cast<size_t>(count));
  std::latch called(count);
  for (auto& result : outcome)
    std::thread([&result, &called] {
      result = CreateEventW(nullptr, FALSE, FALSE, nullptr) ? ERROR_SUCCESS : GetLastError();
      called.count_down();
      while (true) Sleep(INFINITE);
    }).detach();
  called.wait();
  const auto served = std::ranges::count(outcome, DWORD(ERROR_SUCCESS));
  const auto busy = std::ranges::count(outcome, DWORD(ERROR_BUSY));
  std::printf("served %td busy %td other %td\n", served, busy, count - served - busy);
  std::fflush(stdout);
  while (true) Sleep(INFINITE);
}

int main(int argc, char** argv) {
  if (argc == 6 && !std::strcmp(argv[1], "pages"))
    return writePages(ce::utf8ToUtf16(argv[2]), static_cast<BYTE>(std::atoi(argv[3])), std::atoi(argv[4]),
                      std::atoi(argv[5]));
  if (argc == 3 && !std::strcmp(argv[1], "threads")) holdThreads(std::atoi(argv[2]));
  if (argc != 3) return 2;
  const std::u16string name = ce::utf8ToUtf16(argv[2]);
  if (!std::strcmp(argv[1], "hold")) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::printf("opened\n");
    std::fflush(stdout);
    // Blocked inside the driver, holding the file, until the test kills this process.
    DeviceIoControl(file, 3, nullptr, 0, nullptr, 0, nullptr, nullptr);
    return 0;
  }
  const bool set = !std::strcmp(argv[1], "set-event");
  if (set || !std::strcmp(argv[1], "pulse-event")) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!event) return 1;
    const BOOL done = set ? SetEvent(event) : PulseEvent(event);
    CloseHandle(event);
    return done ? 0 : 1;
  }
  return 2;
}
