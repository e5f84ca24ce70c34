// boardsim read and write: a device file of the running board, used as an application uses it: open it,
// set the file pointer from the beginning, then read or write.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "text.h"
#include "wire.h"

namespace {

constexpr DWORD kReadChunk = 4096;

std::string describe(DWORD error) {
  return " (" + win32ErrorName(error) + ")";
}

// A device file of the board, closed when done.
class DeviceFile {
 public:
  DeviceFile(const std::string& name, DWORD access)
      : handle_(CreateFileW(ce::utf8ToUtf16(name).c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~DeviceFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens the device and moves to `offset`; an empty message on success.
std::string openAt(const DeviceFile& file, const std::string& device, DWORD offset) {
  if (file.handle() == INVALID_HANDLE_VALUE) return "cannot open " + device + describe(GetLastError());
  SetLastError(ERROR_SUCCESS);
  const DWORD position = SetFilePointer(file.handle(), static_cast<LONG>(offset), nullptr, FILE_BEGIN);
  if (position == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
    return "cannot move " + device + " to offset " + std::to_string(offset) + describe(GetLastError());
  if (position != offset)
    return device + " went to offset " + std::to_string(position) + ", not " + std::to_string(offset);
  return {};
}

// The most one write to the board carries.
constexpr size_t kMaxWrite = ce::wire::kMaxTransfer;

// Sixteen bytes a line: the offset, the bytes in hex, then as text.
void printHex(const std::vector<BYTE>& bytes, DWORD offset) {
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    std::printf("%08zx ", offset + line);
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i - line == 8) std::printf(" ");
      if (i < bytes.size())
        std::printf(" %02x", bytes[i]);
      else
        std::printf("   ");
    }
    std::printf("  |");
    for (std::size_t i = line; i < std::min(line + 16, bytes.size()); ++i)
      std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
    std::printf("|\n");
  }
}

// Whether the device's position is where a transfer of `count` bytes from `offset` leaves it: another
// program's open, close or seek between this one's seek and its transfer would have moved it.
bool endsAt(const DeviceFile& file, DWORD offset, size_t count) {
  return SetFilePointer(file.handle(), 0, nullptr, FILE_CURRENT) == offset + count;
}

// Checks a write at `offset`: that it ended where it should, and that the bytes read back there are the
// ones written, by a read that ended where it should too.
int verify(const DeviceFile& file, const std::string& device, DWORD offset, const std::vector<BYTE>& written) {
  const auto moved = [&](const std::string& what) {
    return fail("write", "verify: " + what + " at offset " + std::to_string(offset) +
                             " (another program moved the device's position; write again)");
  };
  if (!endsAt(file, offset, written.size())) return moved("the write did not land");
  if (std::string problem = openAt(file, device, offset); !problem.empty()) return fail("write", "verify: " + problem);
  std::vector<BYTE> back(written.size());
  DWORD got = 0;
  if (!ReadFile(file.handle(), back.data(), static_cast<DWORD>(back.size()), &got, nullptr) || got != back.size())
    return fail("write", "verify: " + device + " gave " + std::to_string(got) + " of " + std::to_string(back.size()) +
                             " bytes at offset " + std::to_string(offset));
  if (!endsAt(file, offset, back.size())) return moved("the read back did not come");
  const auto differs = std::ranges::mismatch(back, written).in1;
  if (differs != back.end())
    return fail("write", "verify: " + device + " holds other bytes at offset " +
                             std::to_string(offset + (differs - back.begin())) + " than were written");
  return 0;
}

}  // namespace

int readCommand(const DeviceFileOptions& options) {
  const std::string& device = options.device;
  const DWORD offset = options.offset;

  if (!boardReachable()) return 1;
  DeviceFile file(device, GENERIC_READ);
  // Where the device ends, when it says: a read that gives nothing before there has failed. (EEP1: puts
  // FILE_END on its last byte, so this finds every fault but the loss of that byte alone.)
  std::optional<DWORD> end;
  if (file.handle() != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_SUCCESS);
    const DWORD last = SetFilePointer(file.handle(), 0, nullptr, FILE_END);
    if (last != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS) end = last;
  }
  if (std::string problem = openAt(file, device, offset); !problem.empty()) return fail("read", problem);
  // Without a count, up to the end of the device: until a read gives nothing.
  std::vector<BYTE> bytes;
  for (;;) {
    // A chunk at a time, so that a count past the device's size asks for no more memory than the device gives.
    const DWORD want =
        options.count ? std::min(*options.count - static_cast<DWORD>(bytes.size()), kReadChunk) : kReadChunk;
    if (want == 0) break;
    std::vector<BYTE> chunk(want);
    DWORD got = 0;
    if (!ReadFile(file.handle(), chunk.data(), want, &got, nullptr))
      return fail("read", "reading " + device + " at offset " + std::to_string(offset + bytes.size()) + " failed" +
                              describe(GetLastError()));
    if (got == 0) {
      const DWORD at = offset + static_cast<DWORD>(bytes.size());
      if (end && at < *end)
        return fail("read", device + " gave nothing at offset " + std::to_string(at) + ", before its end at " +
                                std::to_string(*end) + ": the device failed (boardsim status and log say more)");
      break;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  if (options.hex)
    printHex(bytes, offset);
  else
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (std::fflush(stdout) != 0) return fail("read", "cannot write to standard output");
  if (options.count && bytes.size() < *options.count)
    return fail("read", device + " gave " + std::to_string(bytes.size()) + " of " + std::to_string(*options.count) +
                            " bytes from offset " + std::to_string(offset));
  return 0;
}

int writeCommand(const DeviceFileOptions& options) {
  const std::string& device = options.device;
  const DWORD offset = options.offset;

  std::string input;
  if (options.file) {
    std::error_code ignored;
    if (std::filesystem::is_directory(*options.file, ignored))
      return fail("write", "cannot read " + *options.file + ": it is a directory");
    std::ifstream file(*options.file, std::ios::binary);
    if (!file) return fail("write", "cannot open " + *options.file + ": " + std::strerror(errno));
    try {
      input = readUpTo(file, kMaxWrite);
    } catch (const std::exception& error) {  // the stream's read of something that is not a file
      return fail("write", "cannot read " + *options.file + ": " + error.what());
    }
    if (file.bad()) return fail("write", "cannot read " + *options.file);
  } else {
    input = readUpTo(std::cin, kMaxWrite);
    if (std::cin.bad()) return fail("write", "cannot read standard input");
  }
  if (input.size() > kMaxWrite)
    return fail("write", "the input is longer than the " + std::to_string(kMaxWrite) +
                             " bytes one write to the board carries; nothing was written");
  const std::vector<BYTE> data(input.begin(), input.end());

  if (!boardReachable()) return 1;
  DeviceFile file(device, options.verify ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE);
  if (std::string problem = openAt(file, device, offset); !problem.empty()) return fail("write", problem);
  DWORD written = 0;
  if (!WriteFile(file.handle(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr))
    return fail("write",
                "writing " + device + " at offset " + std::to_string(offset) + " failed" + describe(GetLastError()));
  if (written < data.size())
    return fail("write", device + " took " + std::to_string(written) + " of " + std::to_string(data.size()) +
                             " bytes at offset " + std::to_string(offset));
  return options.verify ? verify(file, device, offset, data) : 0;
}
