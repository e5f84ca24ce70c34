#include "peer_tests.h"

#include "throughput_halves.h"

namespace peer {

const std::array<PeerTest, kTestCount> kTests = {{
    {"RX Throughput (Standard ID)", [](const HalfContext& c) { return sendStream(c, kStandardStream); }},
    {"TX Throughput (Standard ID)", [](const HalfContext& c) { return receiveStream(c, kStandardStream); }},
    {"RX Throughput (Extended ID)", [](const HalfContext& c) { return sendStream(c, kExtendedStream); }},
    {"TX Throughput (Extended ID)", [](const HalfContext& c) { return receiveStream(c, kExtendedStream); }},
    {"RX Remote frames (Standard ID)", nullptr},
    {"TX Remote frames (Standard ID)", nullptr},
    {"RX Remote frames (Extended ID)", nullptr},
    {"TX Remote frames (Extended ID)", nullptr},
    {"TX Priority", nullptr},
    {"TX Abort", nullptr},
    {"RX Abort", nullptr},
    {"Filters", nullptr},
    {"TX with various buffer sizes", nullptr},
    {"RX with various buffer sizes", nullptr},
    {"TX Test local priority", nullptr},
}};

}  // namespace peer
