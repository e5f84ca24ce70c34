/*
 * Lets tests act on both ends of the bus: the driver through the board's Win32 calls, and a
 * scripted station on the other side. The driver has to be activated before a DriverFile can open
 * it, and so before the bit rate can be asked. Station turns the bus's callbacks into blocking
 * calls: the hooks store heard frames and count sent ones under one mutex, then wake whoever waits
 * in Receive, Queue or WaitSent. The debug log is read afresh from disk at each request.
 */
#include "talven_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "board.h"
#include "machine.h"

namespace can_board {

namespace {

// The board's own key for the driver, with another library when the test wants one.
std::string DriverLibrary(const char* dll) {
  // The name goes into the registry text unescaped, so a path with backslashes must arrive with
  // them already doubled.
  if (!dll) return {};
  return std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\talven]\n\"Dll\"=\"") + dll + "\"\n";
}

// As many frames as the board's socket queues for a station of the PC's.
constexpr std::size_t kTransmitQueue = 256;

}  // namespace

// The board is built first, so the lines counted here are those its start-up has logged;
// DebugLines later skips that many.
TalvenBoard::TalvenBoard(const char* dll, testsupport::BoardTime time)
    : board_(DriverLibrary(dll), time), bootLines_(AllDebugLines().size()) {}

// A failed assertion returns from this function only; the calling test runs on unless it checks
// for the fatal failure.
void TalvenBoard::Activate() {
  ASSERT_NE(ActivateDeviceEx(u"\\Drivers\\BuiltIn\\talven", nullptr, 0, nullptr), nullptr);
}

can::CanBus& TalvenBoard::bus() {
  return board_.machine().canBus();
}

// A result of 0 does not tell an inactive driver from an active one without open files.
std::size_t TalvenBoard::OpenFiles() {
  for (const board::DeviceListing& device : board_.board().devices().devices())
    if (device.name == u"TLV1:") return device.openFiles;
  return 0;
}

// The temporary file closes at the end of the statement, so it adds to OpenFiles only during the
// call. A failed call yields 0 beside the test failure.
DWORD TalvenBoard::Bitrate() {
  DWORD bitrate = 0;
  EXPECT_TRUE(DriverFile().Control(TALVEN_IOCTL_GET_BITRATE, nullptr, 0, &bitrate, sizeof bitrate));
  return bitrate;
}

std::vector<std::string> TalvenBoard::DebugLines() const {
  auto lines = AllDebugLines();
  // The minimum keeps the erase within the vector should the log now hold fewer lines than at
  // boot.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(bootLines_, lines.size())));
  std::erase_if(lines, [](const std::string& line) {
    return line.starts_with("TALVEN: error active") || line.starts_with("TALVEN: error passive") ||
           line.starts_with("TALVEN: bus-off") || line.starts_with("TALVEN: restarted after bus-off");
  });
  return lines;
}

// A line of the log ends with its print's own "\r\n", or with the "\n" that the log gives a print without one.
std::vector<std::string> TalvenBoard::AllDebugLines() const {
  // Binary mode leaves the line ends untouched for the loop to strip. A log that cannot be opened
  // gives no lines.
  std::ifstream log(board_.directory() / "debug.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

DriverFile::DriverFile()
    : file_(CreateFileW(u"tlv1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
  // Records a failure without throwing, so the object can exist with an invalid handle; the
  // destructor checks for that.
  EXPECT_NE(file_, INVALID_HANDLE_VALUE);
}

DriverFile::~DriverFile() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

BOOL DriverFile::Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  return DeviceIoControl(file_, code, in, inSize, out, outSize, nullptr, nullptr);
}

CAN_TIMING DriverFile::Timing() {
  CAN_TIMING timing{};
  EXPECT_TRUE(Control(TALVEN_IOCTL_GET_TIMING, nullptr, 0, &timing, sizeof(timing)));
  return timing;
}

// The hooks run under the bus's lock, which the station's calls into the bus take: those go without the
// station's own lock.
Station::Station(can::CanBus& bus, std::uint32_t bitrate)
    : station_(
          bus, bitrate, can::Listening::on, kTransmitQueue,
          [this](const can::CanFrame& frame, can::TimePoint) {
            std::lock_guard held(mutex_);
            heard_.push_back(frame);
            changed_.notify_all();
          },
          [this](const can::CanFrame&, can::TimePoint) {
            std::lock_guard held(mutex_);
            ++sent_;
            changed_.notify_all();
          }) {}

std::optional<can::CanFrame> Station::Receive(std::chrono::milliseconds limit) {
  std::unique_lock held(mutex_);
  // A frame already waiting is returned at once; the limit matters only while the queue is empty.
  if (!changed_.wait_for(held, limit, [&] { return !heard_.empty(); })) return std::nullopt;
  const can::CanFrame frame = heard_.front();
  heard_.pop_front();
  return frame;
}

// The silence is measured anew after each frame: with 50 ms, frames arriving every 10 ms keep this
// going for as long as they come.
std::vector<can::CanFrame> Station::ReceiveUntilSilent(std::chrono::milliseconds silence) {
  std::vector<can::CanFrame> frames;
  while (const auto frame = Receive(silence)) frames.push_back(*frame);
  return frames;
}

void Station::Queue(const can::CanFrame& frame) {
  {
    std::unique_lock held(mutex_);
    // With a capacity of 256, 300 queued and 44 sent leave 256 outstanding and the caller waits;
    // the next sent frame lets it go on. This wait has no time limit.
    changed_.wait(held, [&] { return queued_ - sent_ < station_.capacity(); });
    // Counted before the send, because the sent hook may run before send returns. Were sent_ ever
    // ahead of queued_, the unsigned difference above would wrap to a huge number.
    ++queued_;
  }
  // Called with the mutex released: send takes the bus's lock, and a hook holding that lock may be
  // waiting for this mutex, so keeping it would deadlock.
  EXPECT_TRUE(station_.send(frame));
}

bool Station::WaitSent(std::chrono::milliseconds limit) {
  std::unique_lock held(mutex_);
  // A frame that send refused still counts as queued, so this then runs to its limit and returns
  // false.
  return changed_.wait_for(held, limit, [&] { return sent_ == queued_; });
}

void Station::Send(const std::vector<can::CanFrame>& frames, std::chrono::milliseconds gap) {
  for (const can::CanFrame& frame : frames) {
    Queue(frame);
    // The gap also follows the last frame, before the final wait begins.
    if (gap > 0ms) ce::clock::sleepFor(gap);
  }
  EXPECT_TRUE(WaitSent(5s));
}

void Station::SetBitrate(std::uint32_t bitrate) {
  EXPECT_TRUE(station_.setBitrate(bitrate));
}

void Station::SetOnBus(bool onBus) {
  station_.setListening(onBus ? can::Listening::on : can::Listening::off);
}

// Text ending in "\r\n" yields no empty last line, while an empty line in the middle is kept:
// "a\r\n\r\nb" gives "a", "" and "b". A lone "\n" does not split.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));  // a line without its end shows as such
  return lines;
}

}  // namespace can_board
