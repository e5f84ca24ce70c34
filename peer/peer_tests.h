// The numbered tests as the peer knows them: per test id its name and the routine that plays the peer's
// half. A half runs at the test bit rate and returns its verdict.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "command_frame.h"
#include "peer_output.h"
#include "peer_station.h"

namespace peer {

struct Verdict {
  bool passed = false;  // where the peer does not judge: it played its half
  std::string summary;
  bool judged = true;  // false where the check is the operator's, on the console's side
};

struct HalfContext {
  PeerStation& station;
  Output& output;
  const TestCommand& command;
};

using Half = Verdict (*)(const HalfContext& context);

struct PeerTest {
  std::string_view name;
  Half half;
};

inline constexpr int kTestCount = 15;
extern const std::array<PeerTest, kTestCount> kTests;

}  // namespace peer
