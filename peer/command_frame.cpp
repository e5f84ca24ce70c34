/*
 * Recognises a command by identifier, format and exact length, then reads its three data bytes in
 * order, leaving their ranges to the caller.
 */
#include "command_frame.h"

namespace peer {

namespace {

constexpr std::uint32_t kCommandId = 0x2AA;
constexpr std::uint8_t kCommandLength = 3;

}  // namespace

std::optional<TestCommand> commandIn(const can::CanFrame& frame) {
  if (frame.id != kCommandId || frame.extended || frame.remote || frame.length != kCommandLength) return std::nullopt;
  return TestCommand{frame.data[0], frame.data[1], std::chrono::seconds(frame.data[2])};
}

}  // namespace peer
