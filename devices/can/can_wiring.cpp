/*
 * Keeps one bus for the whole process and at most one station server on it; the mutex serialises
 * starting and stopping that server, while reports and pacing take the bus's own lock.
 */
#include "can_wiring.h"

#include <memory>
#include <mutex>

#include "station_server.h"

namespace can {

namespace {

struct Server {
  std::mutex mutex;
  std::unique_ptr<StationServer> running;
};

Server& server() {
  static Server instance;
  return instance;
}

}  // namespace

CanBus& processBus() {
  // Never destroyed: drivers and stations may still be attached while the process exits.
  static CanBus* const bus = new CanBus;
  return *bus;
}

void startBusServer(const std::filesystem::path& directory) {
  auto& state = server();
  std::lock_guard held(state.mutex);
  // The old server goes first, so two never coexist; if building the new one throws, none runs.
  state.running.reset();
  state.running = std::make_unique<StationServer>(processBus(), directory);
}

void stopBusServer() {
  auto& state = server();
  std::lock_guard held(state.mutex);
  state.running.reset();
}

BusReport processBusReport() {
  CanBus& bus = processBus();
  return bus.report(bus.lock());
}

void setUnpaced(bool unpaced) {
  CanBus& bus = processBus();
  bus.setPaced(!unpaced, bus.lock());
}

}  // namespace can
