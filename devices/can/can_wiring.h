// The board's CAN wiring: the one bus of the process, which the TALVEN driver, the station server for
// external stations and in-process tests all share, and the server that the board process runs.
#pragma once

#include <filesystem>

#include "can_bus.h"

namespace can {

// The bus of this process. It lives as long as the process, like the wires it stands for.
CanBus& processBus();

// Opens <directory>/can.sock, through which external stations (the PC peer, a monitor) join the process
// bus. The board process calls it once at start-up. Throws std::system_error when the socket cannot be
// set up.
void startBusServer(const std::filesystem::path& directory);
// Closes the socket and drops the external stations; does nothing when no server runs.
void stopBusServer();

// The process bus's stations and counts, for the board's status.
BusReport processBusReport();

// Unpaced, frames take no bus time: what remains is the software's own cost.
void setUnpaced(bool unpaced);

}  // namespace can
