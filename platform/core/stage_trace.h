// A measurement tool: timestamps of the steps one request takes, client and board alike, in one file.
// With BOARDSIM_STAGES=path in the environment every process that marks a step maps that file and appends
// (step, CLOCK_MONOTONIC ns) records to it; without it a mark costs one load and one branch.
// bench/tx_stages runs the transmit benchmark that way and tabulates where the time between frames goes.
#pragma once

#include <chrono>
#include <cstdint>

#include "board_clock.h"

namespace ce::stages {

// The steps of a TALVEN write through the board, in order. Values are the file's: keep them.
enum class Step : std::uint32_t {
  clientSend = 1,  // the client sends the request
  boardReceived,   // the connection's thread has read it
  writeEntered,    // the driver's write begins
  loaded,          // the frame is in a mailbox
  busStarts,       // the bus arbitrated it; the record's time is the frame's scheduled start
  busArbitrated,   // ... and this is when the bus did that
  endScheduled,    // the frame's scheduled end
  writerLearned,   // the waiting writer has seen that its frame was sent
  writeDone,       // the driver's write returns
  answerSending,   // the connection's thread hands the answer to the socket
  clientReceived,  // the client has read the answer
};

namespace detail {
extern const bool enabled;
void append(Step step, std::int64_t ns);
}  // namespace detail

inline void mark(Step step, ce::clock::TimePoint at) {
  if (detail::enabled) detail::append(step, at.time_since_epoch() / std::chrono::nanoseconds(1));
}

inline void mark(Step step) {
  if (detail::enabled) mark(step, ce::clock::Clock::now());
}

}  // namespace ce::stages
