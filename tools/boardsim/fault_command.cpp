// boardsim fault: faults on the board's CAN bus, set, listed and cleared through the board's request
// socket; the board checks the station's name, so a fault that names no station on the bus is refused.
#include <iostream>

#include "board_dir.h"
#include "client_port.h"
#include "commands.h"

int faultCommand(const FaultOptions& options) {
  using Fault = ce::wire::call::Fault;
  if (options.verb == "corrupt" && !options.next && !options.every) {
    std::cerr << "boardsim fault corrupt: needs --next N or --every N\n";
    return 2;
  }
  std::string why;
  auto board = ce::ClientPort::connect(ce::boardDirectory(), &why);
  if (!board) return fail("fault", why);
  Fault::Request request;
  if (options.verb == "unplug") request.verb = Fault::unplug;
  if (options.verb == "plug") request.verb = Fault::plug;
  if (options.verb == "corrupt") request.verb = Fault::corrupt;
  if (options.verb == "dominant") request.verb = Fault::dominant;
  if (options.verb == "list") request.verb = Fault::list;
  if (options.verb == "clear") request.verb = Fault::clear;
  if (options.verb == "drift") request.verb = Fault::drift;
  request.station = options.station;
  request.count = options.verb == "dominant" ? options.dominantMs : options.next.value_or(options.every.value_or(0));
  if (options.verb == "drift") request.count = static_cast<DWORD>(options.driftPpm);
  request.every = options.every ? 1 : 0;
  request.bit = options.bit.value_or(Fault::kDefaultBit);
  std::string text;
  const ce::Reply reply = board->canFault(request, text);
  if (reply.value) {
    std::cout << text;
    return 0;
  }
  if (reply.error != ERROR_INVALID_PARAMETER) return fail("fault " + options.verb, win32ErrorName(reply.error));
  std::cerr << "boardsim fault " << options.verb << ": " << text << "\n";
  return 2;
}
