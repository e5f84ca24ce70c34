// Writes the request fuzzer's starting corpus into a folder: one well-formed request of each kind, and one
// of every request of every driver, each encoded from its description (requests.h) and the driver's own
// records, on the files that the fuzzer's board has open.
#include <backlight.h>
#include <i2c_requests.h>
#include <talven.h>
#include <usbfn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_board.h"
#include "requests.h"

namespace {

namespace call = ce::wire::call;
using ce::wire::request;

// The length is passed along, so zero bytes inside the data stay in the string; the pointer alone
// would end it at the first one.
std::string asBytes(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}
// Copies the record as it lies in memory, so it suits only flat types: a DWORD gives its 4 bytes,
// but a std::string would give its internals instead of its text.
template <typename Record>
std::string asBytes(const Record& record) {
  return asBytes(&record, sizeof record);
}

// A driver request with a flat record as its input (or none) and room for `outSize` bytes.
ce::wire::Writer control(DWORD file, DWORD code, const std::string& input, DWORD outSize) {
  // An empty input still counts as one part, of 0 bytes: can_get_timing sends input size 0 and
  // part count 1.
  return request<call::DeviceIoControl>({file, code, static_cast<DWORD>(input.size()), outSize, {{input}, 1}});
}

// A TALVEN transfer as it travels: the record's 32-bit form (pointer present), then the bytes it points to.
ce::wire::Writer transfer(DWORD file, DWORD code, const std::string& data) {
  // Fields not set below stay zero, the time limit among them, so the fuzzer does not turn the
  // transfer away for exceeding kMostWait.
  CAN_TRANSFER record{};
  record.length = static_cast<DWORD>(data.size());
  record.id = 0x2AA;
  record.idLength = 11;
  // The braces make four characters, the little-endian word 1, in place of the host's pointer. The
  // copy then runs from length to the record's end, which is right only while the pointer comes
  // first and length directly follows it: with an 8-byte pointer, length moves from offset 8 to
  // offset 4 on the wire.
  const std::string wire = std::string{1, 0, 0, 0} + asBytes(&record.length, sizeof record - sizeof(BYTE*));
  // The input size covers the record alone; the data is a second part, whose size stands in the
  // record's length (8 for can_write).
  return request<call::DeviceIoControl>({file, code, static_cast<DWORD>(wire.size()), 0, {{wire, data}, 2}});
}

// The names become file names in main, so of two entries with the same name only the later would
// survive. An entry that the fuzzer's waitsOrUnloads turns away would be wasted, since libFuzzer
// keeps no input for which the target returns -1.
std::vector<std::pair<std::string, std::string>> seeds(const fuzzing::FuzzBoard& board) {
  const DWORD can = board.file(u"TLV1:"), eeprom = board.file(u"EEP1:"), i2c = board.file(u"I2C1:");
  const DWORD usb = board.file(u"UFN1:"), backlight = board.file(u"BKL1:");
  const DWORD machine = 0x80000002, user = 0x80000001;  // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER
  const std::string guid(sizeof(GUID), '\0');
  // level serves twice, as the data of reg_set and as the input of can_remove_filter.
  const DWORD level = 42, bitrate = 250000, speed = 100000;
  const CAN_TIMING timing{16000000, 2, 5, 6, 4, 1, 0};
  const CAN_FILTER filter{0, 0, 0x123, 0x7FF, 0, 1, 0, 1};
  const BKL_SETTINGS settings{80, 60, 120, 30};
  std::string client(USBFN_CLIENT_NAME_BYTES, '\0');
  // Five characters replace five, so the buffer keeps its full size and the zeros after the name;
  // a count other than the name's length would change the size.
  client.replace(0, 5, "RNDIS");
  const std::pair<const char*, ce::wire::Writer> all[] = {
      {"create_file", request<call::CreateFile>({u"TLV1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0})},
      {"read_file", request<call::ReadFile>({eeprom, 16})},
      {"write_file", request<call::WriteFile>({eeprom, "abc"})},
      {"seek", request<call::SetFilePointer>({eeprom, 10, FILE_BEGIN})},
      {"find", request<call::FindFirstDevice>({DeviceSearchByGuid, guid, sizeof(DEVMGR_DEVICE_INFORMATION)})},
      {"reg_open", request<call::RegOpenKey>({user, u"ControlPanel\\BackLight", 1})},
      {"reg_query", request<call::RegQueryValue>({machine, u"Drivers", 64, 1})},
      {"reg_set", request<call::RegSetValue>({user, u"Level", REG_DWORD, asBytes(level)})},
      {"reg_enum", request<call::RegEnumKey>({machine, 0})},
      {"event", request<call::CreateEvent>({u"BackLightLevelChangeEvent", 0, 0})},
      {"debug", request<call::DebugPrint>({u"hello\r\n"})},
      {"reg_import", request<call::RegImport>({"REGEDIT4\n\n[HKEY_CURRENT_USER\\T]\n\"a\"=dword:00000001\n"})},
      {"clock_park", request<call::ClockPark>({7, 1000000})},
      {"clock_wake", request<call::ClockWake>({7})},
      {"can_write", transfer(can, TALVEN_IOCTL_WRITE, std::string(8, '\x55'))},
      {"can_read", transfer(can, TALVEN_IOCTL_READ, std::string(8, '\0'))},
      {"can_loopback_on", control(can, TALVEN_IOCTL_ENABLE_LOOPBACK, "", 0)},
      {"can_local_priority", control(can, TALVEN_IOCTL_ENABLE_LOCAL_PRIO, "", 0)},
      {"can_get_timing", control(can, TALVEN_IOCTL_GET_TIMING, "", sizeof(CAN_TIMING))},
      {"can_set_timing", control(can, TALVEN_IOCTL_SET_TIMING, asBytes(timing), 0)},
      {"can_add_filter", control(can, TALVEN_IOCTL_ADD_FILTER, asBytes(filter), sizeof(DWORD))},
      {"can_remove_filter", control(can, TALVEN_IOCTL_REMOVE_FILTER, asBytes(level), 0)},
      {"can_get_bitrate", control(can, TALVEN_IOCTL_GET_BITRATE, "", sizeof(DWORD))},
      {"can_set_bitrate", control(can, TALVEN_IOCTL_SET_BITRATE, asBytes(bitrate), 0)},
      {"i2c_setup_bus", control(i2c, I2C_IOCTL_SETUP_BUS, "", 0)},
      {"i2c_set_speed", control(i2c, I2C_IOCTL_SET_SPEED, asBytes(speed), 0)},
      {"i2c_setup_byte", control(i2c, I2C_IOCTL_SETUP_BYTE, "\x01", 0)},
      {"i2c_transfer", control(i2c, I2C_IOCTL_TRANSFER, std::string(sizeof(I2C_TRANSFER_REQUEST), '\0'), 0)},
      {"usb_query", control(usb, USBFN_IOCTL_QUERY_CLIENT, "", USBFN_QUERY_BYTES)},
      {"usb_select", control(usb, USBFN_IOCTL_SELECT_CLIENT, client, 0)},
      {"backlight_get", control(backlight, IOCTL_BKL_GET_SETTINGS, "", BKL_SETTINGS_BYTES)},
      {"backlight_apply", control(backlight, IOCTL_BKL_APPLY_SETTINGS, asBytes(settings), 0)},
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, writer] : all) out.emplace_back(name, writer.body());
  return out;
}

}  // namespace

// Returns 2 for wrong usage, before a board is built, and 1 at the first seed that cannot be
// written; seeds already written stay.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: request_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // This overload does not throw. If FOLDER names an existing file, say, opening the first seed
  // fails and the check after its write ends the run.
  std::filesystem::create_directories(folder, error);
  const fuzzing::FuzzBoard board;
  for (const auto& [name, body] : seeds(board)) {
    std::ofstream out(folder / (name + ".bin"), std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Flushing here brings out write errors such as a full disk, which the stream's destructor
    // would swallow.
    if (!out.flush()) {
      std::fprintf(stderr, "request_seeds: cannot write %s\n", (folder / (name + ".bin")).c_str());
      return 1;
    }
  }
  return 0;
}
