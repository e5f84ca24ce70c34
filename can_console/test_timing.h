// The pauses that the console's half of every numbered test keeps with the peer.
#pragma once

// After the command frame, for the peer to switch to the test bitrate before the console's first frame.
#define TX_START_PAUSE 100
