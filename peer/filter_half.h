// The peer's half of the filter test: for the duration, every 20 ms, one cycle of frames that each of the
// console's filter passes partly admits and partly holds back.
#pragma once

#include "peer_tests.h"

namespace peer {

// Passes when every frame was acknowledged.
Verdict sendFilterTraffic(const HalfContext& context);

}  // namespace peer
