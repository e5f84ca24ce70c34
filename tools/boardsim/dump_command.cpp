// boardsim dump: a listen-only tap on the board's CAN bus. One line per frame in the candump log format,
// and with --pcap a capture that Wireshark reads (link type SocketCAN), of the frames that pass its
// filters (frame_filter.h). The times are the board's: since
// the Unix epoch in real time, since the virtual clock's zero in virtual time, so that two runs give the
// same log.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "bus_client.h"
#include "board_dir.h"
#include "commands.h"
#include "frame_filter.h"
#include "frame_text.h"

namespace {

constexpr std::uint32_t kPcapLinkTypeSocketCan = 227;
constexpr std::uint32_t kSocketCanExtended = 0x80000000;
constexpr std::uint32_t kSocketCanRemote = 0x40000000;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void put32(std::FILE* file, std::uint32_t value) {
  std::fwrite(&value, sizeof value, 1, file);
}

void writePcapHeader(std::FILE* file) {
  put32(file, 0xA1B2C3D4);  // microsecond timestamps, in the writer's byte order
  put32(file, 2 | 4u << 16);
  put32(file, 0);   // time zone
  put32(file, 0);   // accuracy
  put32(file, 16);  // snapshot length: one SocketCAN frame
  put32(file, kPcapLinkTypeSocketCan);
}

// `at`: the frame's end as the log shows it (BusClient::shown), since the epoch.
void writePcapRecord(std::FILE* file, const can::BusClient::Heard& heard, std::chrono::microseconds at) {
  const auto micros = at.count();
  put32(file, static_cast<std::uint32_t>(micros / 1000000));
  put32(file, static_cast<std::uint32_t>(micros % 1000000));
  put32(file, 16);
  put32(file, 16);
  // struct can_frame: the identifier and its flags in network byte order, length, padding, data.
  std::uint32_t id = heard.frame.id;  // an error frame's carries its error flag
  if (heard.frame.extended && !heard.error) id |= kSocketCanExtended;
  if (heard.frame.remote) id |= kSocketCanRemote;
  std::uint8_t record[16] = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                             static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), heard.frame.length};
  if (!heard.frame.remote) std::copy_n(heard.frame.data.begin(), heard.frame.length, record + 8);
  std::fwrite(record, sizeof record, 1, file);
}

}  // namespace

int dumpCommand(const DumpOptions& options) {
  std::string error;
  const std::optional<can::FrameFilter> filter =
      options.filters ? can::FrameFilter::parse(*options.filters, error) : can::FrameFilter();
  if (!filter) {
    std::fprintf(stderr, "boardsim dump: %s\n", error.c_str());
    return 2;
  }
  const std::filesystem::path dir = ce::boardDirectory();
  const std::optional<std::string>& pcapPath = options.pcap;

  File pcap;
  if (pcapPath) {
    pcap.reset(std::fopen(pcapPath->c_str(), "wb"));
    if (!pcap) return fail("dump", "cannot write " + *pcapPath + ": " + std::strerror(errno));
    writePcapHeader(pcap.get());
    std::fflush(pcap.get());
  }
  std::optional<can::BusClient> tap;
  try {
    // A monitor hears every bit rate; its own only has to be a valid one.
    tap.emplace(dir, 500000, can::BusClient::Role::monitor, 0,
                options.noErrors ? can::BusClient::ErrorFrames::leftOut : can::BusClient::ErrorFrames::heard);
  } catch (const std::system_error& failure) {
    return fail("dump", failure.code() == std::errc::permission_denied ? failure.what() : ce::whyNoBoard(dir));
  }
  // From here on every frame is heard: a script waits for this line before it makes traffic.
  std::fprintf(stderr, "boardsim dump: listening on the bus of the board in %s\n", dir.c_str());
  // Every frame is flushed as it comes, so that a dump stopped at any moment leaves whole records.
  // Until the board has gone and every frame heard before is shown.
  for (;;) {
    // No time limit: in virtual time one would move the board's clock while the bus idles.
    const auto heard = tap->receiveUntil(std::nullopt);
    if (!heard) {
      if (!tap->connected()) break;
      continue;
    }
    if (heard->error ? !filter->passesErrorFrame(heard->frame.id) : !filter->passes(heard->frame)) continue;
    const auto at = std::chrono::duration_cast<std::chrono::microseconds>(tap->shown(heard->end).time_since_epoch());
    if (pcap) {
      writePcapRecord(pcap.get(), *heard, at);
      std::fflush(pcap.get());
    }
    std::printf("%s\n", can::formatLogLine({at, options.channel, heard->frame}).c_str());
    std::fflush(stdout);
  }
  if (const auto dropped = tap->dropped()) {
    std::fprintf(stderr, "boardsim dump: %llu frames came faster than they could be shown and were lost\n",
                 static_cast<unsigned long long>(dropped));
  }
  // A dump ends only when its board does: that is not a success, for a script that waits on it.
  return fail("dump", "the board has gone");
}
