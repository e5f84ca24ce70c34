// The peer's halves of the transmit priority tests. The peer keeps off the bus first, so that the
// console's frames wait in its controller's mailboxes and then leave in the controller's order, which the
// peer checks: smaller first.
#pragma once

#include "peer_tests.h"

namespace peer {

// By CAN arbitration: the 11 base identifier bits, then a standard frame before an extended one of the
// same base, then the 18 extension bits.
Verdict receiveInArbitrationOrder(const HalfContext& context);
// By local priority, which the console also puts in data byte 0; identifier 0x33 on every frame.
Verdict receiveInLocalPriorityOrder(const HalfContext& context);

}  // namespace peer
