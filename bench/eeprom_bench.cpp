// The EEPROM figures through EEP1:, as an application sees them: writing the whole device from offset 0
// against its floor (128 page writes, each followed by the driver's 10 ms wait, plus their bus time at
// 400 kHz), and reading it whole against its bus time.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <chrono>
#include <vector>

#include "eeprom.h"
#include "test_board.h"

namespace {

constexpr std::uint32_t kBusSpeed = 400000;
constexpr DWORD kSize = i2c::Eeprom::kSize;
constexpr DWORD kPage = i2c::Eeprom::kPageSize;
constexpr auto kWriteWait = std::chrono::milliseconds(10);

double seconds(i2c::Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Each page costs one segment of its data plus two bytes, a stop and the wait. The 128 waits alone
// make 1.28 s, so bus time is the smaller lever only while a page takes under 10 ms to send.
double writeFloor() {
  const auto pageBus = i2c::bitsTime(i2c::segmentBits(2 + kPage) + i2c::kStopBits, kBusSpeed);
  return (kSize / kPage) * seconds(kWriteWait + pageBus);
}

// Reading has no wait and no cost per page: two bytes go out in one segment, the whole device
// follows in a second, and a single stop ends both.
double readFloor() {
  return seconds(i2c::bitsTime(i2c::segmentBits(2) + i2c::segmentBits(kSize) + i2c::kStopBits, kBusSpeed));
}

HANDLE openDevice() {
  return CreateFileW(u"EEP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// total covers all iterations, so it is averaged before the division; of_floor is 1 at the floor
// and 2 at twice its time.
void report(benchmark::State& state, double total, double floor) {
  state.counters["floor_s"] = floor;
  state.counters["of_floor"] = total / static_cast<double>(state.iterations()) / floor;
}

void BM_WriteWholeDevice(benchmark::State& state) {
  testsupport::TestBoard board;
  HANDLE device = openDevice();
  std::vector<BYTE> data(kSize);
  for (DWORD i = 0; i < kSize; ++i) data[i] = static_cast<BYTE>(i);
  double total = 0;
  for (auto _ : state) {
    const auto start = i2c::Clock::now();
    // The file position outlives an iteration, so each pass goes back to offset 0; the transfer
    // before it left the position at the end.
    SetFilePointer(device, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    if (!WriteFile(device, data.data(), kSize, &written, nullptr) || written != kSize)
      state.SkipWithError("short write");
    total += seconds(i2c::Clock::now() - start);
  }
  CloseHandle(device);
  report(state, total, writeFloor());
}
// Real time is reported because a run that mostly waits uses little CPU time. Each repetition
// calls the function again and so gets a new board.
BENCHMARK(BM_WriteWholeDevice)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadWholeDevice(benchmark::State& state) {
  testsupport::TestBoard board;
  HANDLE device = openDevice();
  std::vector<BYTE> data(kSize);
  double total = 0;
  for (auto _ : state) {
    const auto start = i2c::Clock::now();
    SetFilePointer(device, 0, nullptr, FILE_BEGIN);
    DWORD read = 0;
    if (!ReadFile(device, data.data(), kSize, &read, nullptr) || read != kSize) state.SkipWithError("short read");
    total += seconds(i2c::Clock::now() - start);
  }
  CloseHandle(device);
  report(state, total, readFloor());
}
BENCHMARK(BM_ReadWholeDevice)->Iterations(10)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
