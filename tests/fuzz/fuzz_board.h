// The board that the request fuzzer feeds, the machine as the board process builds it: its boot drivers loaded and
// TALVEN activated, with one file of the fuzzer's session open on every driver's device, so that inputs
// reach each driver's requests. The seeds are made against the same board, so their file numbers are
// the fuzzer's.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace board {
class Board;
class Machine;
class Session;
}  // namespace board

namespace fuzzing {

inline constexpr std::u16string_view kDevices[] = {u"TLV1:", u"EEP1:", u"I2C1:", u"UFN1:", u"BKL1:"};

class FuzzBoard {
 public:
  FuzzBoard();  // exits with one line when the board cannot be built
  ~FuzzBoard();
  FuzzBoard(const FuzzBoard&) = delete;
  FuzzBoard& operator=(const FuzzBoard&) = delete;

  board::Board& board();
  board::Session& session();
  // The fuzzer's file on `device`, one of kDevices.
  DWORD file(std::u16string_view device) const;
  bool holds(DWORD object) const;  // whether `object` is one of those files

 private:
  std::filesystem::path directory_;
  std::unique_ptr<board::Machine> machine_;
  DWORD files_[std::size(kDevices)] = {};
};

}  // namespace fuzzing
