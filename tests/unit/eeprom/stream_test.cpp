// Eprix's stream interface through the device file EEP1:, as applications use it: the bounds of the
// device, writes split at page boundaries, the shared position, seeks, and callers on many threads.
#include <algorithm>
#include <atomic>
#include <thread>

#include "board.h"
#include "eeprom_board.h"
#include "eprix.h"

namespace eeprom_test {
namespace {

using i2c::Status;
using Bytes = std::vector<std::uint8_t>;

// Owns one handle to the EEPROM's device file. It cannot be copied, because two owners would close
// the same handle. Its reads and writes expect the call to succeed and return the count, so a
// short transfer is a result for the test to judge.
class DeviceFile {
 public:
  DeviceFile()
      : handle_(CreateFileW(u"EEP1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  ~DeviceFile() { close(); }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    // Lets a test close early: the destructor then finds nothing left to close.
    handle_ = INVALID_HANDLE_VALUE;
  }
  HANDLE handle() const { return handle_; }
  DWORD seek(LONG amount, DWORD origin) { return SetFilePointer(handle_, amount, nullptr, origin); }
  // Moving by 0 from the current position reports it without changing it.
  DWORD position() { return seek(0, FILE_CURRENT); }
  DWORD read(std::span<std::uint8_t> into) {
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(handle_, into.data(), static_cast<DWORD>(into.size()), &done, nullptr));
    return done;
  }
  DWORD write(std::span<const std::uint8_t> data) {
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
    return done;
  }

 private:
  HANDLE handle_;
};

class StreamTest : public EepromBoard {};

// One transfer of three bytes: the two address bytes and the value.
std::vector<i2c::LoggedSegment> byteWrite(std::size_t offset, std::uint8_t value) {
  const std::uint8_t data[] = {value};
  return {sent(addressed(offset, data))};
}
std::vector<i2c::LoggedSegment> pageWrite(std::size_t offset, std::span<const std::uint8_t> data) {
  return {sent(addressed(offset, data))};
}

// A write of `count` bytes of pattern(count, 1) from `position`.
struct WriteCase {
  const char* name;
  DWORD position;
  DWORD count;
  // What WriteFile reports; less than count when the end of the device cuts the write short.
  DWORD written;
  // Builds the expected bus log from the bytes that fit, that is the first `written` ones.
  Transfers (*transfers)(std::span<const std::uint8_t> data);
};

// Up to the first page boundary the driver writes byte by byte, a transfer each; from there on it
// sends one page write for each page, the last of which may be partial.
TEST_F(StreamTest, WritesStopAtTheEndAndSplitAtPageBoundaries) {
  const WriteCase cases[] = {
      {"near the end", 4090, 10, 6,
       [](std::span<const std::uint8_t> d) {
         Transfers transfers;
         // 4090 lies inside the last page, so all six bytes that fit, up to 4095, go out singly.
         for (std::size_t i = 0; i < 6; ++i) transfers.push_back(byteWrite(4090 + i, d[i]));
         return transfers;
       }},
      {"inside a page and across two more", 30, 40, 40,
       [](std::span<const std::uint8_t> d) {
         // Bytes 30 and 31 lead up to the boundary, 32 to 63 are a whole page, and the remaining
         // six go from 64 in a single page write.
         return Transfers{byteWrite(30, d[0]), byteWrite(31, d[1]), pageWrite(32, d.subspan(2, 32)),
                          pageWrite(64, d.subspan(34))};
       }},
      {"a whole page", 64, 32, 32, [](std::span<const std::uint8_t> d) { return Transfers{pageWrite(64, d)}; }},
      {"a page and a bit", 128, 33, 33,
       [](std::span<const std::uint8_t> d) {
         return Transfers{pageWrite(128, d.first(32)), pageWrite(160, d.subspan(32))};
       }},
      {"nothing", 100, 0, 0, [](std::span<const std::uint8_t>) { return Transfers{}; }},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFile file;
    const Bytes data = pattern(c.count, 1);
    // Reading the contents also waits for the write cycle and clears the log, so the transfers
    // taken below belong to this case's write. Earlier cases' data is still in the device and part
    // of this snapshot.
    const Bytes before = contents(0, EEPROM_SIZE);
    // A failed read gives an empty vector, which the copy into expected must not be given.
    ASSERT_EQ(before.size(), std::size_t{EEPROM_SIZE});
    ASSERT_EQ(file.seek(static_cast<LONG>(c.position), FILE_BEGIN), c.position);
    EXPECT_EQ(file.write(data), c.written);
    EXPECT_EQ(takeTransfers(), c.transfers(std::span(data).first(c.written)));
    EXPECT_EQ(file.position(), c.position + c.written);
    // Comparing the whole device shows that bytes cut off at the end did not wrap round to another
    // address.
    Bytes expected = before;
    std::copy_n(data.begin(), c.written, expected.begin() + c.position);
    EXPECT_EQ(contents(0, EEPROM_SIZE), expected);
  }
}

TEST_F(StreamTest, ReadsStopAtTheEnd) {
  const Bytes last = {0x42};
  fill(EEPROM_SIZE - 1, last);
  DeviceFile file;
  ASSERT_EQ(file.seek(EEPROM_SIZE - 1, FILE_BEGIN), EEPROM_SIZE - 1u);
  Bytes buffer(10, 0);
  EXPECT_EQ(file.read(buffer), 1u);
  EXPECT_EQ(buffer[0], 0x42);
  // Ten bytes were asked for, but the read on the bus is already trimmed to the one that is left.
  EXPECT_EQ(takeTransfers(), (Transfers{{sent({0x0F, 0xFF}), received(last)}}));
  // The position now stands one past the last byte, where a further read succeeds with 0 bytes and
  // leaves the bus alone.
  EXPECT_EQ(file.position(), static_cast<DWORD>(EEPROM_SIZE));
  EXPECT_EQ(file.read(buffer), 0u);
  EXPECT_EQ(takeTransfers(), Transfers{});
}

TEST_F(StreamTest, AReadOfNothingStillTransfers) {
  DeviceFile file;
  ASSERT_EQ(file.seek(100, FILE_BEGIN), 100u);
  // One element, so that the empty span taken from it still has a pointer that is not null.
  Bytes buffer(1, 0);
  EXPECT_EQ(file.read(std::span(buffer).first(0)), 0u);
  // 100 is 0x64. The address is sent and a read segment without bytes follows.
  EXPECT_EQ(takeTransfers(), (Transfers{{sent({0x00, 0x64}), received({})}}));
  EXPECT_EQ(file.position(), 100u);
}

TEST_F(StreamTest, PastTheEndNothingIsReadOrWritten) {
  // The end itself, a place beyond it, and one so high that adding the 10 bytes would overflow 32
  // bits and come out as 8, inside the device.
  for (const DWORD position : {DWORD{EEPROM_SIZE}, DWORD{4105}, DWORD{0xFFFFFFFE}}) {
    SCOPED_TRACE(position);
    DeviceFile file;
    ASSERT_EQ(file.seek(static_cast<LONG>(position), FILE_BEGIN), position);
    Bytes buffer(10, 0);
    EXPECT_EQ(file.read(buffer), 0u);
    EXPECT_EQ(file.write(buffer), 0u);
    EXPECT_EQ(file.position(), position);
    EXPECT_EQ(takeTransfers(), Transfers{});
  }
}

TEST_F(StreamTest, SeeksByOrigin) {
  struct Case {
    const char* name;
    DWORD from;
    LONG amount;
    DWORD origin;
    DWORD result;
    DWORD error;
    DWORD position;
  };
  // Positions are unsigned 32-bit values and are not held to the device's size: -2 from the
  // beginning becomes 0xFFFFFFFE and still succeeds. Only the unknown origin fails, and it leaves
  // the position at 100.
  const Case cases[] = {
      {"from the beginning", 100, 7, FILE_BEGIN, 7, 0, 7},
      {"from the current position", 100, -30, FILE_CURRENT, 70, 0, 70},
      {"from the end, which is the last byte", 100, 0, FILE_END, 4095, 0, 4095},
      {"back from the end", 100, -1, FILE_END, 4094, 0, 4094},
      {"past the end", 4095, 10, FILE_CURRENT, 4105, 0, 4105},
      {"before the beginning", 100, -2, FILE_BEGIN, 0xFFFFFFFE, 0, 0xFFFFFFFE},
      {"an unknown origin", 100, 5, 3, 0xFFFFFFFF, ERROR_INVALID_PARAMETER, 100},
  };
  DeviceFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(file.seek(static_cast<LONG>(c.from), FILE_BEGIN), c.from);
    // A leftover error, so that the 0 expected after a good seek shows that the seek cleared it.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_EQ(file.seek(c.amount, c.origin), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    // Comes after the check of the error code, because asking for the position is itself a seek
    // and may change that code.
    EXPECT_EQ(file.position(), c.position);
  }
  EXPECT_EQ(takeTransfers(), Transfers{});
}

TEST_F(StreamTest, EveryHandleSharesThePositionAndEveryOpenOrCloseResetsIt) {
  DeviceFile first;
  DeviceFile second;
  Bytes buffer(16);
  ASSERT_EQ(first.read(buffer), 16u);
  EXPECT_EQ(second.position(), 16u);
  // Closing one handle puts the position back to 0 for the other, and so does the open of the
  // third below.
  second.close();
  EXPECT_EQ(first.position(), 0u);
  ASSERT_EQ(first.seek(50, FILE_BEGIN), 50u);
  DeviceFile third;
  EXPECT_EQ(first.position(), 0u);
}

TEST_F(StreamTest, ASecondInstanceIsRefusedAndTheFirstGoesOn) {
  DeviceFile file;
  ASSERT_EQ(file.seek(300, FILE_BEGIN), 300u);
  // Calls the driver's entry point directly, where 0 means refused. The first instance must keep
  // its position of 300 and still read.
  EXPECT_EQ(EEP_Init(u"Drivers\\Active\\99", nullptr), 0u);
  EXPECT_EQ(file.position(), 300u);
  Bytes buffer(4);
  EXPECT_EQ(file.read(buffer), 4u);
  EXPECT_EQ(file.position(), 304u);
}

TEST_F(StreamTest, EveryControlRequestIsRefusedUntouched) {
  DeviceFile file;
  const DWORD codes[] = {0, I2C_IOCTL_TRANSFER, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS),
                         0xFFFFFFFF};
  for (const DWORD code : codes) {
    SCOPED_TRACE(code);
    BYTE in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    DWORD returned = 77;
    // The error code, both buffers and the returned count all hold known values, so that any write
    // to them by the driver shows.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_FALSE(EEP_IOControl(1, code, in, sizeof in, out, sizeof out, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(Bytes(in, in + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 9));
    EXPECT_EQ(returned, 77u);
    // The same request by way of the device file; here only the failure is checked.
    EXPECT_FALSE(DeviceIoControl(file.handle(), code, in, sizeof in, out, sizeof out, &returned, nullptr));
  }
  EXPECT_EQ(takeTransfers(), Transfers{});
}

TEST_F(StreamTest, APatternAcrossPagesReadsBack) {
  // From inside a page over several: single bytes, whole pages, and a part page at the end.
  constexpr DWORD kOffset = 1000;
  // The values run from 7 to 206 and so never equal the 0xFF of the erased bytes around them. From
  // 1000 the write takes 24 single bytes up to 1024, five whole pages, and 16 bytes from 1184.
  const Bytes data = pattern(200, 7);
  DeviceFile file;
  ASSERT_EQ(file.seek(kOffset, FILE_BEGIN), kOffset);
  ASSERT_EQ(file.write(data), data.size());
  // Starts one byte early and reads one byte more than was written, so that a write spilling over
  // either edge shows.
  ASSERT_EQ(file.seek(kOffset - 1, FILE_BEGIN), kOffset - 1);
  Bytes back(data.size() + 2);
  ASSERT_EQ(file.read(back), back.size());
  Bytes expected = {0xFF};
  expected.insert(expected.end(), data.begin(), data.end());
  expected.push_back(0xFF);
  EXPECT_EQ(back, expected);
}

TEST_F(StreamTest, WrittenDataOutlivesRestartingTheDrivers) {
  const Bytes data = pattern(70, 0x30);
  {
    // The inner scope closes the file before the drivers are taken down.
    DeviceFile file;
    ASSERT_EQ(file.seek(20, FILE_BEGIN), 20u);
    ASSERT_EQ(file.write(data), data.size());
  }
  // The EEPROM is powered down with its bus driver and comes back from its image.
  board::DeviceManager& devices = board_.board().devices();
  // Eprix goes before the bus driver it works through; below, the two are started in the opposite
  // order.
  for (const std::u16string_view name : {u"EEP1:", u"I2C1:"}) {
    // Listed afresh in each round, since the first deactivation changes what is loaded.
    const auto listed = devices.devices();
    const auto device = std::ranges::find(listed, name, &board::DeviceListing::name);
    ASSERT_NE(device, listed.end());
    ASSERT_EQ(devices.deactivate(device->handle).error, static_cast<DWORD>(ERROR_SUCCESS));
  }
  for (const char16_t* key : {u"Drivers\\BuiltIn\\I2C", u"Drivers\\BuiltIn\\EEPROM"})
    ASSERT_NE(devices.activate(key, 0).value, 0u);

  DeviceFile file;
  ASSERT_EQ(file.seek(20, FILE_BEGIN), 20u);
  Bytes back(data.size());
  ASSERT_EQ(file.read(back), back.size());
  EXPECT_EQ(back, data);
}

// An empty span counts as uniform, because bytes[0] is read only when there is a byte to compare.
bool uniform(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [&](std::uint8_t byte) { return byte == bytes[0]; });
}

TEST_F(StreamTest, CallersOnManyThreadsNeverMeetOnTheBus) {
  // Every call moves the shared position by whole pages from a page start, so each write is one page
  // write of one value and each read sees whole pages.
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  // Fewer pages than the 24 rounds in all, so threads share pages: thread 0 seeks to pages 0 to 5,
  // and thread 3 to pages 2 to 7. Even if every call moved the position on from page 15, it would
  // reach page 63 of 128, so no transfer is cut short at the end.
  constexpr int kPages = 16;
  std::atomic<int> failures = 0;
  {
    // The threads are joined when this block ends, so the failure count and the log are final when
    // they are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        DeviceFile file;
        for (int round = 0; round < kRounds; ++round) {
          const int page = (t * kRounds + round) % kPages;
          // A different value for each write, at most 53, so a page mixed from two writes would
          // not be uniform.
          const Bytes written(EEPROM_PAGE_SIZE, static_cast<std::uint8_t>(t * 16 + round));
          Bytes read(EEPROM_PAGE_SIZE);
          file.seek(page * EEPROM_PAGE_SIZE, FILE_BEGIN);
          if (file.write(written) != written.size()) ++failures;
          // Another thread may have moved the position since the write, so the page read need not
          // be the one just written; it only has to be whole.
          if (file.read(read) != read.size() || !uniform(read)) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);

  std::vector<i2c::LoggedTransfer> log = bus().takeLog();
  ASSERT_FALSE(log.empty());
  std::ranges::sort(log, {}, &i2c::LoggedTransfer::start);
  for (std::size_t i = 0; i < log.size(); ++i) {
    // A transfer that met another would show busBusy, and one sent during a write cycle
    // noAcknowledge.
    for (const i2c::LoggedSegment& segment : log[i].segments) EXPECT_EQ(segment.status, Status::ok) << i;
    if (i > 0) {
      // Sorted by start, each transfer needs comparing only with the one before it.
      EXPECT_GE(log[i].start, log[i - 1].end) << "transfers " << i - 1 << " and " << i << " overlap";
    }
  }
  const Bytes stored = contents(0, EEPROM_SIZE);
  ASSERT_EQ(stored.size(), std::size_t{EEPROM_SIZE});
  // Pages no thread wrote pass as well, being all 0xFF.
  for (std::size_t page = 0; page < EEPROM_SIZE / EEPROM_PAGE_SIZE; ++page)
    EXPECT_TRUE(uniform(std::span(stored).subspan(page * EEPROM_PAGE_SIZE, EEPROM_PAGE_SIZE))) << "page " << page;
}

}  // namespace
}  // namespace eeprom_test
