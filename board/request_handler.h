// One request from a client process, decoded, checked and carried out on its session.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace board {

class Board;
class Session;
struct ConnectionToken;

struct RequestContext {
  Board& board;
  Session& session;
  std::function<void()> shutdown;    // for `boardsim stop`
  ConnectionToken* token = nullptr;  // with a virtual clock, the one this connection carries
};

// The answer message (with its length prefix) to one request body. A request that is malformed,
// truncated or too large for what it asks gets an error answer; nothing in it is trusted unchecked.
std::string answerRequest(RequestContext& context, std::string_view body);

}  // namespace board
