/*
 * Binds each test number to a name and to the function that plays the peer's half. runPeer checks
 * a command's number against the table size, then play calls the entry at that index. The lambdas
 * fix the frame kind, so that one function serves both standard and extended identifiers.
 */
#include "peer_tests.h"

#include "abort_halves.h"
#include "filter_half.h"
#include "frame_size_halves.h"
#include "priority_halves.h"
#include "remote_frame_halves.h"
#include "throughput_halves.h"

namespace peer {

// The position is the test number, so entries must not move: peer.cpp relies on 8 and 14 for the
// two priority tests. Names take the console's side, so an RX throughput entry sends here.
const std::array<PeerTest, kTestCount> kTests = {{
    {"RX Throughput (Standard ID)", [](const HalfContext& c) { return sendStream(c, kStandardStream); }},
    {"TX Throughput (Standard ID)", [](const HalfContext& c) { return receiveStream(c, kStandardStream); }},
    {"RX Throughput (Extended ID)", [](const HalfContext& c) { return sendStream(c, kExtendedStream); }},
    {"TX Throughput (Extended ID)", [](const HalfContext& c) { return receiveStream(c, kExtendedStream); }},
    {"RX Remote frames (Standard ID)", [](const HalfContext& c) { return sendRemoteFrames(c, false); }},
    {"TX Remote frames (Standard ID)", [](const HalfContext& c) { return receiveRemoteFrames(c, false); }},
    {"RX Remote frames (Extended ID)", [](const HalfContext& c) { return sendRemoteFrames(c, true); }},
    {"TX Remote frames (Extended ID)", [](const HalfContext& c) { return receiveRemoteFrames(c, true); }},
    {"TX Priority", receiveInArbitrationOrder},
    {"TX Abort", receiveAfterAbort},
    {"RX Abort", staySilent},
    {"Filters", sendFilterTraffic},
    {"TX with various buffer sizes", receiveEverySize},
    {"RX with various buffer sizes", sendEverySize},
    {"TX Test local priority", receiveInLocalPriorityOrder},
}};

}  // namespace peer
