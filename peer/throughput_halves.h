// The peer's halves of the throughput tests.
#pragma once

#include "peer_tests.h"
#include "throughput_stream.h"

namespace peer {

// The console receives: after a pause for it to switch and add its filter, the stream back to back for
// the duration. Passes when every frame was acknowledged.
Verdict sendStream(const HalfContext& context, const ThroughputStream& stream);
// The console sends: checks every frame, until 500 ms pass without one or the duration and 2 s have
// passed. Passes when frames came, all of the stream and in sequence.
Verdict receiveStream(const HalfContext& context, const ThroughputStream& stream);

}  // namespace peer
