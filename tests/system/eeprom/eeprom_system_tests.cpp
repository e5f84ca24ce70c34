// The EEPROM of a board process as a user meets it: boardsim read and write from other processes, what
// they print and their exit status, and the contents after the board stops, or dies, and starts again.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <thread>

#include <sys/stat.h>
#include <windows.h>

#include "own_programs.h"

#include <atomic>

#include "board_dir.h"
#include "process.h"
#include "sanitized.h"

namespace {

using namespace std::chrono_literals;
using testsupport::BoardProcess;
using testsupport::ProcessResult;

constexpr std::size_t kSize = 4096;
constexpr std::size_t kPage = 32;

std::string pattern(std::size_t count, int seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i);
  return bytes;
}

class EepromOnBoard : public ::testing::Test {
 protected:
  explicit EepromOnBoard(BoardProcess::Clock clock = BoardProcess::Clock::virtualTime) : board_(clock) {}
  // boardsim on this board, with `input` on its standard input.
  ProcessResult boardsim(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "boardsim");
    args.insert(args.end(), {"--dir", board_.directory().string()});
    return testsupport::runProgram(args, {}, input);
  }
  ProcessResult write(std::size_t offset, const std::string& data) {
    return boardsim({"write", "EEP1:", "--offset", std::to_string(offset)}, data);
  }
  ProcessResult read(std::vector<std::string> options) {
    options.insert(options.begin(), {"read", "EEP1:"});
    return boardsim(options);
  }

  BoardProcess board_;
};

// Real time: this process's own threads use EEP1: beside the other clients, or watch the image to kill the
// board in the middle of a write; they wait where a virtual clock cannot see.
class EepromOnRealTimeBoard : public EepromOnBoard {
 protected:
  EepromOnRealTimeBoard() : EepromOnBoard(BoardProcess::Clock::realTime) {}
};

TEST_F(EepromOnBoard, WhatIsWrittenReadsBackRawAndAsHex) {
  const std::string data = pattern(40, 'A');
  const auto file = board_.directory() / "data.bin";
  std::ofstream(file, std::ios::binary) << data;
  const ProcessResult written = boardsim({"write", "EEP1:", "--offset", "30", file.string()});
  EXPECT_EQ(written.err, "");
  ASSERT_EQ(written.status, 0);

  const ProcessResult raw = read({"--offset", "30", "--count", "40"});
  EXPECT_EQ(raw.out, data);
  EXPECT_EQ(raw.status, 0);

  const ProcessResult hex = read({"--offset", "0x1c", "--count", "20", "--hex"});
  EXPECT_EQ(hex.out,
            "0000001c  ff ff 41 42 43 44 45 46  47 48 49 4a 4b 4c 4d 4e  |..ABCDEFGHIJKLMN|\n"
            "0000002c  4f 50 51 52                                       |OPQR|\n");
  EXPECT_EQ(hex.status, 0);
}

TEST_F(EepromOnBoard, WithoutACountTheReadGoesToTheEnd) {
  const ProcessResult result = read({"--offset", "4000"});
  EXPECT_EQ(result.out, std::string(kSize - 4000, '\xFF'));
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(EepromOnBoard, ShortCountsAndErrorsFailWithAMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::size_t out;  // bytes on standard output
    std::string err;
  };
  const Case cases[] = {
      {"a read past the end",
       {"read", "EEP1:", "--offset", "4090", "--count", "10"},
       "",
       6,
       "boardsim read: EEP1: gave 6 of 10 bytes from offset 4090\n"},
      {"a write past the end",
       {"write", "EEP1:", "--offset", "4090"},
       std::string(10, 'x'),
       0,
       "boardsim write: EEP1: took 6 of 10 bytes at offset 4090\n"},
      {"as much as one write carries",
       {"write", "EEP1:"},
       std::string(1044480, 'x'),
       0,
       "boardsim write: EEP1: took 4096 of 1044480 bytes at offset 0\n"},
      {"more than one write carries",
       {"write", "EEP1:"},
       std::string(1044481, 'x'),
       0,
       "boardsim write: the input is longer than the 1044480 bytes one write to the board carries; nothing was "
       "written\n"},
      {"an input without end",
       {"write", "EEP1:", "/dev/zero"},
       "",
       0,
       "boardsim write: the input is longer than the 1044480 bytes one write to the board carries; nothing was "
       "written\n"},
      {"a device that is not there", {"read", "EEP9:"}, "", 0, "boardsim read: cannot open EEP9: (not found)\n"},
      {"a file that is not there",
       {"write", "EEP1:", "/nonexistent/data"},
       "",
       0,
       "boardsim write: cannot open /nonexistent/data: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = boardsim(c.args, c.input);
    EXPECT_EQ(result.out.size(), c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_NE(result.status, 0);
  }
}

// A damaged image is not an empty device: the start says that the I2C bus did not start, the status
// shows it, and a read that gets nothing before the device's end fails.
TEST_F(EepromOnBoard, ADamagedImageIsReportedNotReadAsEmpty) {
  ASSERT_EQ(board_.boardsim({"stop"}).status, 0);
  std::filesystem::resize_file(board_.directory() / "eeprom.img", 100);
  const ProcessResult started = board_.boardsim({"start"});
  EXPECT_EQ(started.status, 1);
  EXPECT_NE(started.err.find("the board runs, but HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\"), std::string::npos)
      << started.err;
  EXPECT_NE(started.err.find("its data is damaged"), std::string::npos) << started.err;
  const ProcessResult status = board_.boardsim({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("did not start: "), std::string::npos) << status.out;
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--offset", "100"}}) {
    const ProcessResult result = read(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("gave nothing at offset"), std::string::npos) << result.err;
  }
}

// Each of these once aborted, asked for 4 GiB, or left what others could read.
TEST_F(EepromOnBoard, SmallFaultsOfTheToolAndTheBoardsFiles) {
  const ProcessResult directory = boardsim({"write", "EEP1:", board_.directory().string()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_NE(directory.err.find("boardsim write: cannot read " + board_.directory().string()), std::string::npos)
      << directory.err;
  // The count is what the caller wants, not what the tool asks memory for: 4096 come back, then the
  // short read is named.
  // Under a limit of 1 GiB of address space (not with a sanitizer, whose shadow memory needs more). A
  // 32-bit program under an emulator has less room than the count without one, and the emulator
  // itself needs more.
#ifndef TESTS_SANITIZED
  const auto boardsim = testsupport::binary("boardsim");
  const auto words = posix::ownProgramCommand(
      boardsim, {boardsim, "read", "EEP1:", "--count", "4294967295", "--dir", board_.directory()});
  std::string command = words.front() == boardsim ? "ulimit -v 1048576 && exec" : "exec";
  for (const auto& word : words) command += " " + word;
  const ProcessResult huge = testsupport::runProgram({"/bin/sh", "-c", command});
  EXPECT_EQ(huge.out.size(), kSize);
  EXPECT_EQ(huge.err, "boardsim read: EEP1: gave 4096 of 4294967295 bytes from offset 0\n");
#endif
  struct stat info {};
  ASSERT_EQ(stat((board_.directory() / "board.pid").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A save cut short by a kill leaves a temporary; the next start takes it away.
  ASSERT_EQ(board_.boardsim({"stop"}).status, 0);
  for (const char* name : {"registry.reg.tmp", "eeprom.img.tmp"}) std::ofstream(board_.directory() / name) << "x";
  board_.start();
  EXPECT_FALSE(std::filesystem::exists(board_.directory() / "registry.reg.tmp"));
  EXPECT_FALSE(std::filesystem::exists(board_.directory() / "eeprom.img.tmp"));
}

// EEP1: has one position for all its handles, and every open or close moves it to 0, so a program that
// opens it while another writes can move that write to offset 0. With --verify, a write that says it
// succeeded holds its bytes where it was asked to write them; one that was moved says so.
TEST_F(EepromOnRealTimeBoard, AVerifiedWriteThatSucceedsIsWhereItWasAskedToBe) {
  ce::setBoardDirectory(board_.directory());
  std::atomic<bool> done{false};
  std::atomic<int> opens{0};
  std::thread opener([&] {
    while (!done) {
      HANDLE file = CreateFileW(u"EEP1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      ++opens;
    }
  });
  constexpr int kWrites = 40;
  std::vector<ProcessResult> results;
  for (int i = 0; i < kWrites; ++i)
    results.push_back(boardsim({"write", "EEP1:", "--offset", std::to_string(1024 + 64 * i), "--verify"},
                               std::string(64, static_cast<char>('A' + i))));
  done = true;
  opener.join();
  ce::setBoardDirectory({});
  EXPECT_GT(opens, kWrites);
  const std::string stored = read({"--count", std::to_string(kSize)}).out;
  ASSERT_EQ(stored.size(), kSize);
  int moved = 0, misplaced = 0;
  for (int i = 0; i < kWrites; ++i) {
    SCOPED_TRACE(i);
    if (results[i].status == 0) {
      EXPECT_EQ(stored.substr(1024 + 64 * i, 64), std::string(64, static_cast<char>('A' + i)));
    } else {
      ++moved;
      if (stored.substr(1024 + 64 * i, 64) != std::string(64, static_cast<char>('A' + i))) ++misplaced;
      EXPECT_NE(results[i].err.find("boardsim write: verify: "), std::string::npos) << results[i].err;
    }
  }
  RecordProperty("moved", moved);
  // The opener did move writes (most of them, here): without that the case would show nothing.
  EXPECT_GT(misplaced, 0);
}

TEST_F(EepromOnBoard, HelpShowsTheOptions) {
  for (const char* command : {"read", "write"}) {
    SCOPED_TRACE(command);
    const ProcessResult result = boardsim({command, "--help"});
    EXPECT_NE(result.out.find("--offset N"), std::string::npos);
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(EepromOnBoard, ContentsOutliveAStopAndACrash) {
  const std::string first = pattern(100, 1);
  ASSERT_EQ(write(1000, first).status, 0);
  ASSERT_EQ(board_.boardsim({"stop"}).status, 0);
  board_.start();
  EXPECT_EQ(read({"--offset", "1000", "--count", "100"}).out, first);

  const std::string second = pattern(50, 7);
  ASSERT_EQ(write(2000, second).status, 0);
  board_.kill();
  board_.start();
  EXPECT_EQ(read({"--offset", "1000", "--count", "100"}).out, first);
  EXPECT_EQ(read({"--offset", "2000", "--count", "50"}).out, second);
}

// The whole pages from the start of `stored` that hold `data`.
std::size_t pagesWritten(const std::string& stored, const std::string& data) {
  std::size_t pages = 0;
  while ((pages + 1) * kPage <= stored.size() && stored.compare(pages * kPage, kPage, data, pages * kPage, kPage) == 0)
    ++pages;
  return pages;
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(EepromOnRealTimeBoard, ABoardKilledWhileWritingKeepsEveryCompletedPage) {
  // Writing the whole device takes some 1.4 s; the board dies once the image shows a few pages done.
  constexpr std::size_t kSeen = 8;
  const std::string data = pattern(kSize, 0);
  std::thread writer([&] { write(0, data); });
  const auto image = board_.directory() / "eeprom.img";
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (pagesWritten(fileText(image), data) < kSeen && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  board_.kill();
  writer.join();
  board_.start();

  const std::string stored = read({}).out;
  ASSERT_EQ(stored.size(), kSize);
  // Pages are written in order: a run of whole new pages from the start, then the erased rest.
  const std::size_t pages = pagesWritten(stored, data);
  EXPECT_GE(pages, kSeen);
  EXPECT_LT(pages, kSize / kPage) << "the board was killed after the write had ended";
  EXPECT_EQ(stored.substr(pages * kPage), std::string(kSize - pages * kPage, '\xFF')) << pages << " pages";
}

}  // namespace

namespace {

// Reads one page through a device file of this process; empty when the read did not take the whole page.
std::string readPage(HANDLE file, int page) {
  std::string bytes(kPage, '\0');
  DWORD read = 0;
  SetFilePointer(file, page * static_cast<LONG>(kPage), nullptr, FILE_BEGIN);
  if (!ReadFile(file, bytes.data(), kPage, &read, nullptr) || read != kPage) return {};
  return bytes;
}

bool uniform(const std::string& page) {
  return !page.empty() && std::all_of(page.begin(), page.end(), [&](char c) { return c == page[0]; });
}

// Two processes, several threads of this one among them, writing and reading whole pages at once through
// EEP1:. The stream position is the device's, so a page may land on another's page; but the driver's lock
// keeps every transfer whole and alone on the bus (a meeting would fail a transfer), so every call takes
// its whole page and no page ever holds two writers' bytes.
TEST_F(EepromOnRealTimeBoard, TwoProcessesWritingAndReadingPagesNeverTearOne) {
  constexpr int kPages = 8, kWrites = 20;
  ce::setBoardDirectory(board_.directory());
  testsupport::ChildProcess other(
      {"board_client", "pages", "EEP1:", "17", std::to_string(kWrites), std::to_string(kPages)},
      {board_.environment()});
  std::atomic<int> failures{0}, torn{0};
  std::vector<std::thread> threads;
  for (int value : {33, 49}) {
    threads.emplace_back([&, value] {
      HANDLE file = CreateFileW(u"EEP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      std::string page(kPage, static_cast<char>(value));
      for (int i = 0; i < kWrites; ++i) {
        DWORD written = 0;
        SetFilePointer(file, (i % kPages) * static_cast<LONG>(kPage), nullptr, FILE_BEGIN);
        if (!WriteFile(file, page.data(), kPage, &written, nullptr) || written != kPage) ++failures;
        if (!uniform(readPage(file, (i + 3) % kPages))) ++torn;
      }
      CloseHandle(file);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(other.wait(), 0) << "the other process had a write that did not take its whole page";
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  HANDLE file = CreateFileW(u"EEP1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  for (int page = 0; page < kPages; ++page) EXPECT_TRUE(uniform(readPage(file, page))) << "page " << page;
  CloseHandle(file);
  ce::setBoardDirectory({});
}

}  // namespace

namespace {

// The stream's rules as another process sees them through the board: counts clipped at the end, the
// three seek origins and the refused fourth with its last error, one position for every handle.
TEST_F(EepromOnBoard, TheStreamKeepsItsRulesAcrossTheSocket) {
  ce::setBoardDirectory(board_.directory());
  auto open = [] { return CreateFileW(u"EEP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); };
  HANDLE file = open();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD moved = 0;

  EXPECT_EQ(SetFilePointer(file, 4090, nullptr, FILE_BEGIN), 4090u);
  EXPECT_TRUE(WriteFile(file, "0123456789", 10, &moved, nullptr));
  EXPECT_EQ(moved, 6u);
  EXPECT_EQ(SetFilePointer(file, 4095, nullptr, FILE_BEGIN), 4095u);
  EXPECT_TRUE(ReadFile(file, buffer, 10, &moved, nullptr));
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(buffer[0], '5');

  struct Seek {
    LONG amount;
    DWORD origin;
    DWORD position;
    DWORD error;
  };
  const Seek seeks[] = {
      {100, FILE_BEGIN, 100, 0},
      {-1, FILE_END, 4094, 0},
      {0, FILE_END, 4095, 0},
      {10, FILE_CURRENT, 4105, 0},
      {5, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
  };
  for (const Seek& seek : seeks) {
    SetLastError(12345);
    EXPECT_EQ(SetFilePointer(file, seek.amount, nullptr, seek.origin), seek.position) << seek.origin;
    EXPECT_EQ(GetLastError(), seek.error) << seek.origin;
  }
  EXPECT_TRUE(ReadFile(file, buffer, 10, &moved, nullptr));  // past the end, from the refused seek's 4105
  EXPECT_EQ(moved, 0u);

  HANDLE second = open();
  EXPECT_EQ(SetFilePointer(second, 0, nullptr, FILE_CURRENT), 0u) << "an open resets the device's position";
  EXPECT_TRUE(ReadFile(file, buffer, 16, &moved, nullptr));
  EXPECT_EQ(SetFilePointer(second, 0, nullptr, FILE_CURRENT), 16u) << "one position for every handle";
  CloseHandle(second);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 0u) << "a close resets it too";
  EXPECT_FALSE(DeviceIoControl(file, 1, buffer, sizeof buffer, buffer, sizeof buffer, &moved, nullptr));
  CloseHandle(file);
  ce::setBoardDirectory({});
}

}  // namespace

// With the board's clock virtual, every write cycle and every bit on the I2C bus is board time: a whole
// image takes its 128 write cycles and its transfers, the same on every board, and almost no host time.
TEST(EepromOnVirtualBoard, AWholeImageTakesItsWriteCyclesInBoardTime) {
  std::string clocks[2];
  for (std::string& clock : clocks) {
    BoardProcess board;
    const auto boardsim = [&](std::vector<std::string> args, const std::string& input = {}) {
      args.insert(args.begin(), "boardsim");
      args.insert(args.end(), {"--dir", board.directory().string()});
      return testsupport::runProgram(args, {}, input);
    };
    const std::string image = pattern(kSize, 7);
    ASSERT_EQ(boardsim({"write", "EEP1:", "--verify"}, image).status, 0);
    EXPECT_EQ(boardsim({"read", "EEP1:"}).out, image);
    const std::string status = boardsim({"status"}).out;
    const auto line = status.find("clock: ");
    ASSERT_NE(line, std::string::npos) << status;
    clock = status.substr(line, status.find(" (", line) - line);
  }
  // At least the 10 ms cycle after each of the 128 pages.
  EXPECT_GE(std::stod(clocks[0].substr(clocks[0].find("at ") + 3)), 1.28) << clocks[0];
  EXPECT_EQ(clocks[0], clocks[1]);
}

namespace {

// A board killed at any moment keeps every write that returned to its application and changes nothing
// that no write touched; of the write it cut, the bytes whose write cycle ended are new and the rest old,
// as on the part. Writes at random offsets and of random lengths (single bytes up to a page boundary,
// then pages) follow one another until the board is killed at a random moment, again and again. The
// board's clock is virtual, so that a write returns to the application as soon as its last cycle ends in
// board time: a kill right after finds its last page as early as it can be asked for.
// Sanitized and emulated builds start a board many times slower, and kill it fewer times.
#if defined(TESTS_SANITIZED) || defined(__arm__)
constexpr int kKills = 30;
#else
constexpr int kKills = 100;
#endif

struct PlannedWrite {
  std::size_t offset;
  std::string data;
};

PlannedWrite randomWrite(std::mt19937& random) {
  PlannedWrite write{std::uniform_int_distribution<std::size_t>(0, kSize - 1)(random), {}};
  write.data.resize(std::uniform_int_distribution<std::size_t>(1, std::min(5 * kPage, kSize - write.offset))(random));
  for (char& byte : write.data) byte = static_cast<char>(random());
  return write;
}

// Writes through EEP1: one write after another until one fails.
class Writer {
 public:
  explicit Writer(std::uint32_t seed) : random_(seed), thread_([this] { run(); }) {}
  // Waits until `count` writes have returned; the host time the last of them took, or nothing when the
  // writer stopped before.
  std::optional<std::chrono::nanoseconds> awaitReturned(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return returned_ >= count || stopped_; });
    return returned_ >= count ? std::optional(lastTook_) : std::nullopt;
  }
  // Once the writer has stopped: the writes it began, of which all but the last returned.
  std::vector<PlannedWrite> finish() {
    thread_.join();
    return std::move(begun_);
  }

 private:
  void run() {
    HANDLE file = CreateFileW(u"EEP1:", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    for (;;) {
      const PlannedWrite& write = begun_.emplace_back(randomWrite(random_));
      const DWORD size = static_cast<DWORD>(write.data.size());
      DWORD written = 0;
      const auto started = std::chrono::steady_clock::now();
      if (SetFilePointer(file, static_cast<LONG>(write.offset), nullptr, FILE_BEGIN) != write.offset ||
          !WriteFile(file, write.data.data(), size, &written, nullptr) || written != size)
        break;
      std::lock_guard guard(mutex_);
      lastTook_ = std::chrono::steady_clock::now() - started;
      ++returned_;
      changed_.notify_all();
    }
    CloseHandle(file);
    std::lock_guard guard(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  std::mt19937 random_;
  std::vector<PlannedWrite> begun_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t returned_ = 0;
  std::chrono::nanoseconds lastTook_{};
  bool stopped_ = false;
  std::jthread thread_;  // last: it uses the members above, and joins before they go
};

// The device as this process reads it through EEP1:; empty when the read failed.
std::string readDevice() {
  HANDLE file = CreateFileW(u"EEP1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes(kSize, '\0');
  DWORD read = 0;
  const bool whole = ReadFile(file, bytes.data(), kSize, &read, nullptr) && read == kSize;
  CloseHandle(file);
  return whole ? bytes : std::string();
}

// Whether `stored`, the bytes where `cut` writes, holds a leading part of it over `old`, ending where a
// write cycle ended: after any of the single bytes up to its first page boundary, at a page boundary, or
// at its end.
bool holdsALeadingPart(const PlannedWrite& cut, std::string_view stored, std::string old) {
  const std::size_t head = (kPage - cut.offset % kPage) % kPage;
  for (std::size_t i = 0;; ++i) {
    const bool cycleEnd = i <= head || (cut.offset + i) % kPage == 0 || i == old.size();
    if (cycleEnd && stored == old) return true;
    if (i == old.size()) return false;
    old[i] = cut.data[i];
  }
}

TEST(EepromKilledOnVirtualBoard, EveryReturnedWriteSurvivesAndNothingElseChanges) {
  BoardProcess board;
  ce::setBoardDirectory(board.directory());
  std::mt19937 random(30);
  std::string image(kSize, '\xFF');
  int acknowledgedPages = 0, lostBytes = 0, strayBytes = 0, cutMidway = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // After one to three writes have returned, at a moment in the next write or two, measured by the host
    // time of the last one, so that slower builds cut their writes as often.
    Writer writer(random());
    const auto took = writer.awaitReturned(std::uniform_int_distribution<std::size_t>(1, 3)(random));
    ASSERT_TRUE(took) << "a write failed before the board was killed";
    std::this_thread::sleep_for(*took * std::uniform_real_distribution<double>(0, 1.5)(random));
    board.kill();
    const std::vector<PlannedWrite> begun = writer.finish();
    board.start();
    ce::setBoardDirectory(board.directory());  // the next connection goes to the new board
    const std::string stored = readDevice();
    ASSERT_EQ(stored.size(), kSize);

    // What the writes that returned left, and which bytes they wrote.
    std::string expected = image;
    std::vector<bool> acknowledged(kSize, false);
    for (auto write = begun.begin(); write != begun.end() - 1; ++write) {
      expected.replace(write->offset, write->data.size(), write->data);
      std::fill_n(acknowledged.begin() + static_cast<std::ptrdiff_t>(write->offset), write->data.size(), true);
      acknowledgedPages +=
          static_cast<int>((write->offset + write->data.size() - 1) / kPage - write->offset / kPage + 1);
    }
    const PlannedWrite& cut = begun.back();
    const auto inCut = [&](std::size_t at) { return at >= cut.offset && at < cut.offset + cut.data.size(); };
    std::optional<std::size_t> firstWrong;
    for (std::size_t at = 0; at < kSize; ++at) {
      if (inCut(at) || stored[at] == expected[at]) continue;
      ++(acknowledged[at] ? lostBytes : strayBytes);
      if (!firstWrong) firstWrong = at;
    }
    if (firstWrong)
      ADD_FAILURE() << "offset " << *firstWrong
                    << (acknowledged[*firstWrong] ? " lost a returned write" : " changed outside any write");
    const std::string_view cutStored = std::string_view(stored).substr(cut.offset, cut.data.size());
    const std::string cutOld = expected.substr(cut.offset, cut.data.size());
    EXPECT_TRUE(holdsALeadingPart(cut, cutStored, cutOld))
        << "the cut write of " << cut.data.size() << " bytes at " << cut.offset << " is torn";
    if (cutStored != cutOld && cutStored != cut.data) ++cutMidway;
    image = stored;
  }
  ce::setBoardDirectory({});
  RecordProperty("kills", kKills);
  RecordProperty("acknowledged_pages", acknowledgedPages);
  std::cout << kKills << " kills, " << acknowledgedPages << " acknowledged pages checked, " << lostBytes
            << " bytes lost, " << strayBytes << " changed outside a write, " << cutMidway << " writes cut midway\n";
  // Without kills inside writes the test would show nothing of the write cycles.
  EXPECT_GT(cutMidway, 0);
}

}  // namespace
