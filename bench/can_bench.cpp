// The CAN figures: how close the bus comes to its computed limit at 1 Mbit/s, and how fast TALVEN's write
// path runs, paced (one request per frame, waiting for it to leave, as the console's transmit test does)
// and unpaced (frames take no bus time: the software's own ceiling).
#include <benchmark/benchmark.h>
#include <talven.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

#include "process.h"

#include "board_dir.h"
#include "bus_client.h"
#include "can_bus.h"
#include "fifo_station.h"
#include "talven_driver.h"

namespace {

using can::CanFrame;
using can::Clock;
using can::TimePoint;

constexpr std::uint32_t k1Mbit = 1000000;

// A write of the throughput stream (identifier 0x5B7, 8 bytes, sequence in byte 0), as the console makes it.
CAN_TRANSFER throughputWrite(BYTE* data) {
  CAN_TRANSFER transfer{};
  transfer.data = data;
  transfer.length = 8;
  transfer.id = 0x5B7;
  transfer.idLength = 11;
  transfer.timeout = 3000;
  transfer.abortOnTimeout = 1;
  return transfer;
}

// The throughput stream: identifier 0x5B7, a sequence byte then seven zeros.
CanFrame streamFrame(std::uint32_t sequence) {
  CanFrame frame;
  frame.id = 0x5B7;
  frame.length = 8;
  frame.data[0] = static_cast<std::uint8_t>(sequence);
  return frame;
}

// Frames per second at 1 Mbit/s: 1e6 over the stream's average length in bits.
double streamLimit() {
  double bits = 0;
  for (int sequence = 0; sequence < 256; ++sequence) bits += can::frameBits(streamFrame(sequence));
  return k1Mbit / (bits / 256);
}

// Counts what a station hears, and when it heard the first and the last.
class Counter {
 public:
  can::FifoStation::Receiver receiver() {
    return [this](const CanFrame&, TimePoint) {
      const TimePoint now = Clock::now();
      if (count_ == 0) first_ = now;
      last_ = now;
      count_.fetch_add(1, std::memory_order_release);
    };
  }
  void waitFor(long count) const {
    while (count_.load(std::memory_order_acquire) < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double perSecond() const { return (count_ - 1) / std::chrono::duration<double>(last_ - first_).count(); }

 private:
  std::atomic<long> count_{0};
  TimePoint first_, last_;
};

void report(benchmark::State& state, double framesPerSecond) {
  state.counters["frames/s"] = framesPerSecond;
  state.counters["of_limit"] = framesPerSecond / streamLimit();
}

// One station streams to another through the bus alone, its transmit queue kept full.
void BM_BusStream(benchmark::State& state) {
  const long frames = state.range(0);
  for (auto _ : state) {
    can::CanBus bus;
    Counter heard;
    can::FifoStation receiver(bus, k1Mbit, can::Listening::on, 0, heard.receiver());
    can::FifoStation sender(bus, k1Mbit, can::Listening::on, 256, nullptr);
    for (long sequence = 0; sequence < frames; ++sequence) {
      while (!sender.send(streamFrame(sequence))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    heard.waitFor(frames);
    report(state, heard.perSecond());
  }
}
BENCHMARK(BM_BusStream)->Arg(16000)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// TALVEN's write path: one TALVEN_IOCTL_WRITE per frame, each waiting until its frame has left.
void transmitThroughTalven(benchmark::State& state, bool paced) {
  const long frames = state.range(0);
  can::CanBus bus;
  bus.setPaced(paced, bus.lock());
  const DWORD device = TLV_Init(u"Drivers\\Active\\01", &bus);
  const DWORD file = TLV_Open(device, GENERIC_READ | GENERIC_WRITE, 0);
  DWORD bitrate = k1Mbit, reached = 0;
  TLV_IOControl(file, TALVEN_IOCTL_SET_BITRATE, reinterpret_cast<PBYTE>(&bitrate), sizeof bitrate,
                reinterpret_cast<PBYTE>(&reached), sizeof reached, nullptr);
  for (auto _ : state) {
    Counter heard;
    can::FifoStation receiver(bus, k1Mbit, can::Listening::on, 0, heard.receiver());
    BYTE data[8] = {};
    CAN_TRANSFER transfer = throughputWrite(data);
    long failed = 0;
    for (long sequence = 0; sequence < frames; ++sequence) {
      data[0] = static_cast<BYTE>(sequence);
      TLV_IOControl(file, TALVEN_IOCTL_WRITE, reinterpret_cast<PBYTE>(&transfer), sizeof transfer, nullptr, 0, nullptr);
      failed += transfer.result != 0;
    }
    heard.waitFor(frames);
    report(state, heard.perSecond());
    state.counters["failed"] = static_cast<double>(failed);
  }
  TLV_Close(file);
  TLV_Deinit(device);
}

void BM_TalvenTransmitPaced(benchmark::State& state) {
  transmitThroughTalven(state, true);
}
BENCHMARK(BM_TalvenTransmitPaced)
    ->Arg(16000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TalvenTransmitUnpaced(benchmark::State& state) {
  transmitThroughTalven(state, false);
}
BENCHMARK(BM_TalvenTransmitUnpaced)
    ->Arg(500000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The console's own path: a client process sends one DeviceIoControl per frame through the board's
// socket; a peer station counts the frames on the bus. Unpaced, frames take no bus time: the software's
// ceiling, client to board to another station.
void transmitThroughTheBoard(benchmark::State& state, std::vector<std::string> boardOptions) {
  const long frames = state.range(0);
  testsupport::BoardProcess board(std::move(boardOptions), testsupport::BoardProcess::Clock::realTime);
  ce::setBoardDirectory(board.directory());
  const HANDLE device = ActivateDeviceEx(u"\\Drivers\\BuiltIn\\talven", nullptr, 0, nullptr);
  const HANDLE file = CreateFileW(u"TLV1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD bitrate = k1Mbit, reached = 0;
  DeviceIoControl(file, TALVEN_IOCTL_SET_BITRATE, &bitrate, sizeof bitrate, &reached, sizeof reached, nullptr, nullptr);
  can::BusClient peer(board.directory(), k1Mbit);
  for (auto _ : state) {
    std::thread writer([&] {
      BYTE data[8] = {};
      CAN_TRANSFER transfer = throughputWrite(data);
      for (long sequence = 0; sequence < frames; ++sequence) {
        data[0] = static_cast<BYTE>(sequence);
        DeviceIoControl(file, TALVEN_IOCTL_WRITE, &transfer, sizeof transfer, nullptr, 0, nullptr, nullptr);
      }
    });
    can::BusClient::TimePoint first, last;
    long heard = 0;
    while (heard < frames) {
      const auto frame = peer.receive(std::chrono::seconds(5));
      if (!frame) break;
      if (heard++ == 0) first = frame->end;
      last = frame->end;
    }
    writer.join();
    report(state, (heard - 1) / std::chrono::duration<double>(last - first).count());
  }
  CloseHandle(file);
  DeactivateDevice(device);
}

void BM_TalvenTransmitThroughTheBoard(benchmark::State& state) {
  transmitThroughTheBoard(state, {});
}
BENCHMARK(BM_TalvenTransmitThroughTheBoard)
    ->Arg(16000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TalvenTransmitThroughTheBoardUnpaced(benchmark::State& state) {
  transmitThroughTheBoard(state, {"--unpaced"});
}
BENCHMARK(BM_TalvenTransmitThroughTheBoardUnpaced)
    ->Arg(100000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
