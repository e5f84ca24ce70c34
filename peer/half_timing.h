// The waits that the peer's halves of the numbered tests keep with the console.
#pragma once

#include <chrono>

namespace peer {

// For the console to switch to the test bit rate (and add its filter) before the peer's first frame.
inline constexpr std::chrono::milliseconds kStartPause{200};
// Without a frame for this long, the console has stopped sending.
inline constexpr std::chrono::milliseconds kSilence{500};
// How long past the test's duration the peer still listens for the console's frames.
inline constexpr std::chrono::seconds kReceiveGrace{2};

}  // namespace peer
