// Steps that the peer's halves share: sending a numbered stream back to back, sending frames one by one,
// and hearing frames until the console falls silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peer_output.h"
#include "peer_station.h"

namespace peer {

using FrameOf = std::function<can::CanFrame(std::uint64_t number)>;

struct SendOutcome {
  std::uint64_t queued = 0;
  bool firstAcknowledged = false;
  bool allSent = false;  // every frame queued was acknowledged
};

// Frames 0, 1, 2, ... back to back until `end`. The first goes alone: one that no station acknowledges
// would be retried for ever with the stream piled up behind it, so then nothing more is sent.
SendOutcome sendBackToBack(PeerStation& station, Output& output, const FrameOf& frameOf, Clock::time_point end);

// Each frame once the one before has been sent and `gap` has passed; stops at the first that no station
// acknowledges, or when interrupted.
SendOutcome sendOneByOne(PeerStation& station, const std::vector<can::CanFrame>& frames, Clock::duration gap);

// Calls `heard` for every frame until `silence` passes without one after the first, or `last`. The frames
// after an interruption are not heard.
void hearUntilSilent(PeerStation& station, Clock::time_point last, Clock::duration silence,
                     const std::function<void(const can::BusClient::Heard&)>& heard);

// Off the bus for `time`, so that the console's frames wait in its controller, then on it again; false when
// interrupted.
bool stayOffTheBus(PeerStation& station, Output& output, std::chrono::milliseconds time);

// When the console's stream, heard from the half's start for `lasted`, ended before the command's
// duration: "stream ended after 3.0 s of 10 s".
std::optional<std::string> streamCutShort(Clock::duration lasted, std::chrono::seconds duration);

// "id 0x33 standard remote, 5 bytes"
std::string describe(const can::CanFrame& frame);

// "7 frames sent", "no station acknowledged the first frame", "7 frames queued, not all sent"
std::string sentText(const SendOutcome& outcome, const std::string& frames);

}  // namespace peer
