// Which frames a bus monitor shows, written as candump takes its filters: a comma-separated list of
//   ID:MASK  passes a frame when its identifier word and ID agree in the bits of MASK
//   ID~MASK  passes a frame when they differ there
//   #ERRMASK passes the error frames that have one of these classes (the identifier's bits of error.h)
//   j or J   a data frame must pass every ID filter instead of any one
// in hex. The identifier word is SocketCAN's: the 29 or 11 bits with 80000000 for an extended frame and
// 40000000 for a remote one; an ID of 8 digits is an extended one's. So 123:7FF passes standard and
// extended frames with identifier 123, remote ones too; 123:C00007FF only the standard data frame.
// Without an ID filter every data frame passes; without #ERRMASK no error frame does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can_frame.h"

namespace can {

inline constexpr std::uint32_t kIdWordExtended = 0x80000000;
inline constexpr std::uint32_t kIdWordRemote = 0x40000000;
inline constexpr std::uint32_t kIdWordError = 0x20000000;

// The frame's identifier word, as SocketCAN gives it.
std::uint32_t idWord(const CanFrame& frame);

class FrameFilter {
 public:
  // Passes everything, error frames included: a monitor without filters.
  FrameFilter() = default;
  // Null with `error` saying which filter is wrong and how.
  static std::optional<FrameFilter> parse(std::string_view text, std::string& error);

  bool passes(const CanFrame& frame) const;
  // An error frame, by the classes in its identifier word.
  bool passesErrorFrame(std::uint32_t idWord) const;

 private:
  struct IdFilter {
    std::uint32_t id;
    std::uint32_t mask;
    bool inverted;
  };
  std::vector<IdFilter> filters_;
  bool joined_ = false;
  std::uint32_t errorClasses_ = kExtendedIdMask;
};

}  // namespace can
