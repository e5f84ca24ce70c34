// boardsim send: frames onto the board's CAN bus from the PC side, written as candump prints them.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "board_dir.h"
#include "bus_client.h"
#include "commands.h"
#include "frame_text.h"

// Puts one frame on the bus a given number of times, waiting for each to be acknowledged before
// the next. The frame's text is parsed before the station joins, so a typing error ends with
// status 2 and never touches the bus. The helpers for joining and for explaining a failed join
// serve other bus commands too; a permission error is shown as it is, any other with the board's
// state added.
std::string whyNoBus(const std::system_error& failure, const std::filesystem::path& dir) {
  if (failure.code() == std::errc::permission_denied) return failure.what();
  return std::string(failure.what()) + ": " + ce::whyNoBoard(dir);
}

// Turns the constructor's exception into a printed message and a null pointer, so callers only
// return their failure status.
std::unique_ptr<can::BusClient> joinAsStation(const std::string& command, std::uint32_t bitrate,
                                              std::uint32_t samplePointPermille) {
  const std::filesystem::path dir = ce::boardDirectory();
  try {
    return std::make_unique<can::BusClient>(dir, bitrate, can::BusClient::Role::station, samplePointPermille);
  } catch (const std::system_error& failure) {
    fail(command, whyNoBus(failure, dir));
    return nullptr;
  }
}

int sendCommand(const SendOptions& options) {
  std::string error;
  const std::optional<can::CanFrame> frame = can::parseFrame(options.frame, error);
  if (!frame) {
    std::cerr << "boardsim send: " << error << "\n";
    return 2;
  }
  const auto station = joinAsStation("send", options.bitrate, options.samplePointPermille);
  if (!station) return 1;
  const auto unacknowledged = [&](unsigned sent) {
    return fail("send", "frame " + std::to_string(sent) + " of " + std::to_string(options.count) +
                            " was not acknowledged within 2 s: no station on the bus at " +
                            std::to_string(options.bitrate) + " bit/s?");
  };
  try {
    for (unsigned i = 1; i <= options.count; ++i) {
      // One at a time: a queue left to fill with frames nobody acknowledges would block for good.
      station->send(*frame);
      // False means the time ran out; a board that goes away during the call is reported by the
      // catch below.
      if (!station->waitSent(kAcknowledgeLimit)) return unacknowledged(i);
      // No gap after the last frame: the command ends once that one is acknowledged.
      if (i < options.count) std::this_thread::sleep_for(options.gap);
    }
  } catch (const std::system_error& failure) {
    return fail("send", std::string("the board went away: ") + failure.what());
  }
  return 0;
}
