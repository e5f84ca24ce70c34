// The peer's halves of the remote-frame tests: remote frames whose identifiers count up from 0 and step
// from the type's largest identifier to 0, each requesting its number modulo 8 data bytes.
#pragma once

#include "peer_tests.h"

namespace peer {

// The console receives: after a pause for it to switch and add its filter, the frames back to back for
// the duration. Passes when every frame was acknowledged.
Verdict sendRemoteFrames(const HalfContext& context, bool extended);
// The console sends: checks every frame until 500 ms pass without one or the duration and 2 s have passed.
Verdict receiveRemoteFrames(const HalfContext& context, bool extended);

}  // namespace peer
