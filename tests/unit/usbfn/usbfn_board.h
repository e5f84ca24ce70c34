// A board for the USB function tests, with its debug channel and the test process's own handles to
// look at, and the bus driver's two requests as a caller makes them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "test_board.h"
#include "usbfn.h"

namespace usbfn_test {

// The 256 bytes of a selection: `name` and its terminator at the start, the rest zero.
std::array<BYTE, USBFN_CLIENT_NAME_BYTES> nameBuffer(std::u16string_view name);

class UsbFnBoard : public ::testing::Test {
 protected:
  explicit UsbFnBoard(std::string_view extraRegistry = {});

  // The debug channel's text since the last call, or since the board booted.
  std::string takeDebug();
  // What this process holds of the board: "1 files, 0 events, 0 keys and searches".
  std::string heldByThisProcess();
  // The driver key's ActiveClient value, or "<none>".
  std::u16string keptClient();

  testsupport::TestBoard board_;
  std::string bootDebug_;  // what the board wrote while it booted

 private:
  std::size_t debugRead_ = 0;
};

// UFN1: opened for reading, closed at the end.
class BusFile {
 public:
  BusFile();
  ~BusFile();
  BusFile(const BusFile&) = delete;
  BusFile& operator=(const BusFile&) = delete;

  HANDLE handle() const { return handle_; }
  // USBFN_IOCTL_QUERY_CLIENT; fails the test when the request fails.
  USBFN_QUERY query();
  // USBFN_IOCTL_SELECT_CLIENT with `size` bytes of `input`; the request's result, its error in `error`.
  BOOL select(const BYTE* input, DWORD size, DWORD& error);
  BOOL select(std::u16string_view name, DWORD& error);

 private:
  HANDLE handle_;
};

std::u16string nameOf(const USBFN_CLIENT_INFO& client);
// The active client's name, or "<none>".
std::u16string activeOf(const USBFN_QUERY& query);

}  // namespace usbfn_test
