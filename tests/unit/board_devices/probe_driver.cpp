/*
 * Implements several small drivers, told apart by the prefix of their exports, over one shared set
 * of tables. Init adds a device and Open adds a file that names its device; reads and writes go
 * from the file's number to the device's pipe. One mutex guards the tables, and a read on an empty
 * pipe sleeps on a condition variable that writes, PreClose and PreDeinit signal. Waits for the
 * test's release line are made without that mutex, so that other calls can go on meanwhile.
 */
#include "probe_driver.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "probe_log.h"

namespace {

// What Read and Write return on failure; 0 would not do, as it is a valid count.
constexpr DWORD kFailedTransfer = 0xFFFFFFFF;

struct Device {
  std::deque<char> pipe;
  // Set by PreDeinit and not cleared again; it ends the reads waiting on any file of the device.
  bool stopping = false;
};

struct File {
  // The key of its entry in devices.
  DWORD device = 0;
  DWORD access = 0;
  // Moved by Seek alone; Read and Write ignore it and work on the pipe.
  DWORD position = 0;
  bool closing = false;
};

// Guards the tables and counters below. It may be held while recording, as the log has its own
// lock and calls nothing back here.
std::mutex mutex;
std::condition_variable changed;
// A map keeps references to an entry valid while others come and go. PRB_Read relies on that,
// holding a file and a device across a wait that frees the mutex.
std::map<DWORD, Device> devices;
std::map<DWORD, File> files;
DWORD nextDevice = probe::kFirstDevice;
DWORD nextFile = probe::kFirstFile;

// Keeps the low byte of each character, so only ASCII text comes through unchanged.
std::string narrow(LPCWSTR text) {
  std::string ascii;
  for (; *text; ++text) ascii += static_cast<char>(*text);
  return ascii;
}

DWORD initDevice(LPCWSTR activeKey, LPCVOID busContext) {
  std::lock_guard lock(mutex);
  probe::record(probe::line("Init", narrow(activeKey), reinterpret_cast<std::uintptr_t>(busContext)));
  // Indexing creates the empty entry.
  devices[nextDevice];
  return nextDevice++;
}

// A waiting read holds a reference to its device, so Deinit must come only after such calls have
// left.
BOOL deinitDevice(DWORD device) {
  std::lock_guard lock(mutex);
  probe::record(probe::line("Deinit", device));
  devices.erase(device);
  return TRUE;
}

DWORD openFile(DWORD device, DWORD access, DWORD share) {
  probe::record(probe::line("Open", device, access, share));
  // Waits before taking the mutex, or every other entry point that locks would stall until the
  // release. A release line already in the log ends the wait at once.
  if (share & probe::kHoldShare) probe::waitFor(probe::kRelease);
  std::lock_guard lock(mutex);
  // Lets a test choose the error of a refused open. No file number is used up, so the next
  // successful open gets the one this would have had.
  if (access == 0) {
    SetLastError(share);
    return 0;
  }
  files[nextFile] = File{.device = device, .access = access};
  return nextFile++;
}

BOOL closeFile(DWORD open) {
  std::lock_guard lock(mutex);
  probe::record(probe::line("Close", open));
  files.erase(open);
  return TRUE;
}

}  // namespace

extern "C" {

BOOL DllMain(HANDLE, DWORD reason, LPVOID) {
  std::lock_guard lock(mutex);
  if (reason == DLL_PROCESS_ATTACH) {
    // A library that the system keeps mapped starts afresh all the same.
    devices.clear();
    files.clear();
    nextDevice = probe::kFirstDevice;
    nextFile = probe::kFirstFile;
    probe::record("attach");
  } else if (reason == DLL_PROCESS_DETACH) {
    probe::record("detach");
  }
  return TRUE;
}

// The exports only forward to the shared helpers, so devices and files of different prefixes draw
// on the same counters and never share a number within one attach.
DWORD PRB_Init(LPCWSTR activeKey, LPCVOID busContext) {
  return initDevice(activeKey, busContext);
}
BOOL PRB_Deinit(DWORD device) {
  return deinitDevice(device);
}
DWORD PRB_Open(DWORD device, DWORD access, DWORD share) {
  return openFile(device, access, share);
}
BOOL PRB_Close(DWORD file) {
  return closeFile(file);
}

// The file must still be open: at() throws for an unknown context.
DWORD PRB_Read(DWORD open, LPVOID buffer, DWORD count) {
  std::unique_lock lock(mutex);
  probe::record(probe::line("Read", open, count));
  File& file = files.at(open);
  if (!(file.access & GENERIC_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return kFailedTransfer;
  }
  Device& device = devices.at(file.device);
  // A read of 0 bytes returns 0 at once, even on an empty pipe.
  if (device.pipe.empty() && count > 0) {
    // Recorded with the mutex held, which only the wait frees. A test that sees this line and then
    // closes the file cannot set the flag before the read is waiting.
    probe::record(probe::line("Read waits", open));
    changed.wait(lock, [&] { return !device.pipe.empty() || file.closing || device.stopping; });
    probe::record(probe::line("Read ends", open));
    // Bytes win over closing: a read woken with data in the pipe still delivers it.
    if (device.pipe.empty()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return kFailedTransfer;
    }
  }
  // With 5 bytes in the pipe, a count of 16 takes 5 and a count of 3 leaves 2.
  const auto taken = std::min<std::size_t>(count, device.pipe.size());
  std::copy_n(device.pipe.begin(), taken, static_cast<char*>(buffer));
  device.pipe.erase(device.pipe.begin(), device.pipe.begin() + taken);
  return static_cast<DWORD>(taken);
}

DWORD PRB_Write(DWORD open, LPCVOID data, DWORD count) {
  std::lock_guard lock(mutex);
  probe::record(probe::line("Write", open, count));
  File& file = files.at(open);
  if (!(file.access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return kFailedTransfer;
  }
  const auto* bytes = static_cast<const char*>(data);
  devices.at(file.device).pipe.insert(devices.at(file.device).pipe.end(), bytes, bytes + count);
  // Wakes all readers, since those of every device share this variable and a single wake might
  // reach one whose pipe is still empty.
  changed.notify_all();
  return count;
}

DWORD PRB_Seek(DWORD open, LONG distance, WORD method) {
  std::lock_guard lock(mutex);
  probe::record(probe::line("Seek", open, distance, method));
  File& file = files.at(open);
  // Stays -1 for a method other than the two below, which then fails like a position before the
  // start.
  std::int64_t position = -1;
  // The 64-bit type keeps a distance of -1 as 4294967295, a valid position, rather than a negative
  // one.
  if (method == FILE_BEGIN) position = static_cast<DWORD>(distance);
  if (method == FILE_CURRENT) position = std::int64_t{file.position} + distance;
  if (position < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  file.position = static_cast<DWORD>(position);
  return file.position;
}

// Takes no mutex: it uses neither table, and a held call must let PreClose and PreDeinit run.
BOOL PRB_IOControl(DWORD open, DWORD code, PBYTE in, DWORD inSize, PBYTE out, DWORD outSize, PDWORD returned) {
  probe::record(probe::line("IOControl", open, code, inSize, outSize));
  if (code == probe::kHold) {
    probe::waitFor(probe::kRelease);
    // Recorded before returning, so a test can check that Close came after the call ended.
    probe::record(probe::line("Hold ends", open));
    return TRUE;
  }
  if (code != probe::kReverse) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (outSize < inSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The two buffers must not overlap, as reverse_copy requires.
  std::reverse_copy(in, in + inSize, out);
  *returned = inSize;
  return TRUE;
}

BOOL PRB_PreClose(DWORD open) {
  std::lock_guard lock(mutex);
  probe::record(probe::line("PreClose", open));
  // Only marks the file. The entry stays until Close because a woken read still uses it.
  files.at(open).closing = true;
  changed.notify_all();
  return TRUE;
}

BOOL PRB_PreDeinit(DWORD device) {
  std::lock_guard lock(mutex);
  probe::record(probe::line("PreDeinit", device));
  // Ends the waiting reads of all the device's files; the entry itself goes in Deinit.
  devices.at(device).stopping = true;
  changed.notify_all();
  return TRUE;
}

DWORD MIN_Init(LPCWSTR activeKey, LPCVOID busContext) {
  return initDevice(activeKey, busContext);
}
BOOL MIN_Deinit(DWORD device) {
  return deinitDevice(device);
}
DWORD MIN_Open(DWORD device, DWORD access, DWORD share) {
  return openFile(device, access, share);
}
BOOL MIN_Close(DWORD file) {
  return closeFile(file);
}

// Leaves no line in the log and creates no device; the 0 it returns means failure.
DWORD FAI_Init(LPCWSTR, LPCVOID busContext) {
  SetLastError(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(busContext)));
  return 0;
}
BOOL FAI_Deinit(DWORD device) {
  return deinitDevice(device);
}
DWORD FAI_Open(DWORD device, DWORD access, DWORD share) {
  return openFile(device, access, share);
}
BOOL FAI_Close(DWORD file) {
  return closeFile(file);
}

// The helpers record on entry, so a call that reached one of these incomplete drivers would show
// in the log.
BOOL XIN_Deinit(DWORD device) {
  return deinitDevice(device);
}
DWORD XIN_Open(DWORD device, DWORD access, DWORD share) {
  return openFile(device, access, share);
}
BOOL XIN_Close(DWORD file) {
  return closeFile(file);
}

DWORD XDE_Init(LPCWSTR activeKey, LPCVOID busContext) {
  return initDevice(activeKey, busContext);
}
DWORD XDE_Open(DWORD device, DWORD access, DWORD share) {
  return openFile(device, access, share);
}
BOOL XDE_Close(DWORD file) {
  return closeFile(file);
}

DWORD XOP_Init(LPCWSTR activeKey, LPCVOID busContext) {
  return initDevice(activeKey, busContext);
}
BOOL XOP_Deinit(DWORD device) {
  return deinitDevice(device);
}
BOOL XOP_Close(DWORD file) {
  return closeFile(file);
}

DWORD XCL_Init(LPCWSTR activeKey, LPCVOID busContext) {
  return initDevice(activeKey, busContext);
}
BOOL XCL_Deinit(DWORD device) {
  return deinitDevice(device);
}
DWORD XCL_Open(DWORD device, DWORD access, DWORD share) {
  return openFile(device, access, share);
}

}  // extern "C"
