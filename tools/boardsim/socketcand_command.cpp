// boardsim socketcand: the board's CAN bus for the PC's CAN tools that speak socketcand's protocol
// (python-can among them), on 127.0.0.1 only, until Ctrl-C.
#include <iostream>
#include <optional>
#include <system_error>

#include "board_dir.h"
#include "bus_client.h"
#include "commands.h"
#include "socketcand_protocol.h"
#include "socketcand_server.h"
#include "stop_signals.h"

int socketcandCommand(const SocketcandOptions& options) {
  const std::filesystem::path dir = ce::boardDirectory();
  try {
    // Clients are told when the bus is missing; the user is told at once.
    can::BusClient probe(dir, options.bitrate, can::BusClient::Role::monitor);
  } catch (const std::system_error&) {
    return fail("socketcand", ce::whyNoBoard(dir));
  }
  std::optional<socketcand::Server> server;
  try {
    server.emplace(socketcand::Settings{dir, options.port, options.bitrate, options.samplePointPermille},
                   [](const std::string& line) { std::cout << "boardsim socketcand: " << line << std::endl; });
  } catch (const std::system_error& failure) {
    return fail("socketcand", failure.what());
  }
  posix::StopEvent stop;
  const posix::StopOnSignals signals(stop);
  std::cout << "boardsim socketcand: listening on 127.0.0.1 port " << server->port()
            << " (this machine only; the protocol has no authentication), channel " << socketcand::kChannel << " at "
            << options.bitrate << " bit/s, until Ctrl-C" << std::endl;
  server->run(stop);
  return 0;
}
