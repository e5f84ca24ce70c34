// The peer's halves of the frame-size tests: standard data frames 0x33 of every length, 0 to 8 bytes,
// carrying the counting pattern 00 01 02 ...
#pragma once

#include "peer_tests.h"

namespace peer {

// The console sends: passes when nine frames came, of lengths 0 to 8 in that order, each with the pattern.
Verdict receiveEverySize(const HalfContext& context);
// The console receives: after a pause for it to add its filter, lengths 0 to 8 and again 0 to 8, about
// 50 ms apart. Passes when every frame was acknowledged.
Verdict sendEverySize(const HalfContext& context);

}  // namespace peer
