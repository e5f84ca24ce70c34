// Writes the request fuzzer's starting corpus into a folder: one well-formed request of each kind, each
// encoded from its description (requests.h) and, for the CAN transfer, from TALVEN's own record.
#include <talven.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "requests.h"

namespace {

namespace call = ce::wire::call;
using ce::wire::request;

std::string asBytes(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}

std::vector<std::pair<std::string, std::string>> seeds() {
  const DWORD file = 1;
  const DWORD machine = 0x80000002, user = 0x80000001;  // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER
  // A write of 8 bytes: the record's 32-bit form (pointer present), then the bytes it points to.
  CAN_TRANSFER transfer{};
  transfer.length = 8;
  transfer.id = 0x2AA;
  transfer.idLength = 11;
  std::string transferForm = std::string{1, 0, 0, 0} + asBytes(&transfer.length, sizeof transfer - sizeof(BYTE*));
  const std::string frameData(8, '\0');
  const std::string guid(sizeof(GUID), '\0');
  const DWORD level = 42;
  const ce::wire::Writer all[] = {
      request<call::CreateFile>({u"TLV1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL}),
      request<call::ReadFile>({file, 16}),
      request<call::WriteFile>({file, "abc"}),
      request<call::SetFilePointer>({file, 10, FILE_BEGIN}),
      request<call::DeviceIoControl>(
          {file, TALVEN_IOCTL_WRITE, static_cast<DWORD>(transferForm.size()), 0, {{transferForm, frameData}, 2}}),
      request<call::DeviceIoControl>({file, TALVEN_IOCTL_GET_BITRATE, 0, sizeof(DWORD), {{""}, 1}}),
      request<call::FindFirstDevice>({DeviceSearchByGuid, guid, sizeof(DEVMGR_DEVICE_INFORMATION)}),
      request<call::RegOpenKey>({user, u"ControlPanel\\BackLight", 1}),
      request<call::RegQueryValue>({machine, u"Drivers", 64, 1}),
      request<call::RegSetValue>({user, u"Level", REG_DWORD, asBytes(&level, sizeof level)}),
      request<call::RegEnumKey>({machine, 0}),
      request<call::CreateEvent>({u"BackLightLevelChangeEvent", 0, 0}),
      request<call::WaitEvent>({file, 0}),
      request<call::DebugPrint>({u"hello\r\n"}),
      request<call::RegImport>({"REGEDIT4\n\n[HKEY_CURRENT_USER\\T]\n\"a\"=dword:00000001\n"}),
      request<call::ClockPark>({7, 1000000}),
      request<call::ClockWake>({7}),
  };
  const char* names[] = {"create_file", "read_file", "write_file", "seek",       "ioctl_transfer", "ioctl_plain",
                         "find",        "reg_open",  "reg_query",  "reg_set",    "reg_enum",       "event",
                         "wait",        "debug",     "reg_import", "clock_park", "clock_wake"};
  static_assert(std::size(all) == std::size(names));
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < std::size(all); ++i) out.emplace_back(names[i], all[i].body());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: request_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto& [name, body] : seeds()) {
    std::ofstream out(folder / (name + ".bin"), std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "request_seeds: cannot write %s\n", (folder / (name + ".bin")).c_str());
      return 1;
    }
  }
  return 0;
}
