// The PC peer: waits at the command bit rate for the console's command frame, plays its half of the
// test at the test bit rate, reports its verdict, and waits again.
#pragma once

#include "peer_output.h"
#include "peer_station.h"

namespace peer {

struct PeerOptions {
  bool once = false;  // play one test, then return its verdict
};

// Plays tests until the station's stop request. The exit status: 0, or with `once` 0 when the test
// passed (where the peer does not judge: was played) and 1 when it did not. Throws std::runtime_error
// when the board has gone.
int runPeer(PeerStation& station, Output& output, const PeerOptions& options);

}  // namespace peer
