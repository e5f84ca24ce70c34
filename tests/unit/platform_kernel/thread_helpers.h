// Starting platform threads on lambdas in the kernel tests.
#pragma once

#include <windows.h>

#include <chrono>

// Starts a platform thread that runs `body`, which must outlive the thread (or its parking).
template <class Body>
HANDLE startThread(Body& body, DWORD* threadId = nullptr) {
  auto run = [](LPVOID parameter) -> DWORD { return (*static_cast<Body*>(parameter))(); };
  return CreateThread(nullptr, 0, run, &body, 0, threadId);
}

// Long enough for any wait that a test expects to end, short enough that a broken wait fails fast.
inline constexpr DWORD kPatience = 5000;

// Time for a thread that should stay where it is to show that it went on: tens of ms suffice, since it
// only has to be scheduled once.
inline constexpr std::chrono::milliseconds kGraceTime{50};
