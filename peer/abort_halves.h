// The peer's halves of the abort tests.
#pragma once

#include "peer_tests.h"

namespace peer {

// The console's two writes must time out: off the bus until both have, then on it. Passes when the frame
// with identifier 2 arrives and identifier 1, withdrawn, never does.
Verdict receiveAfterAbort(const HalfContext& context);
// On the bus and silent for the duration, while the console's read waits in vain.
Verdict staySilent(const HalfContext& context);

}  // namespace peer
