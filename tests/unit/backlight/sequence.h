// One ordered record of what the applet does, in the style of message-sequence tests: the messages that
// reach the page and its trackbars, and every board call the test's thread makes (registry, device
// files, events, debug lines), each as one line.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_port.h"

namespace backlight_test {

class Sequence {
 public:
  void add(std::string line) { lines_.push_back(std::move(line)); }
  // The lines since the last call.
  std::vector<std::string> take() { return std::exchange(lines_, {}); }

 private:
  std::vector<std::string> lines_;
};

// Passes every call on to the board's session; records those of the thread that made it, not those a
// driver makes while it answers one (nor a driver's own threads). While `refuseSettingsRead` is set, the
// backlight driver's IOCTL_BKL_GET_SETTINGS fails as a driver in trouble would, with ERROR_GEN_FAILURE.
class RecordingPort : public ce::BoardPort {
 public:
  RecordingPort(std::shared_ptr<ce::BoardPort> inner, Sequence& sequence, const bool& refuseSettingsRead)
      : inner_(std::move(inner)),
        sequence_(sequence),
        refuseSettingsRead_(refuseSettingsRead),
        thread_(std::this_thread::get_id()) {}

  ce::Reply createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
  ce::Reply readFile(ce::ObjectId file, void* buffer, DWORD count) override;
  ce::Reply writeFile(ce::ObjectId file, const void* data, DWORD count) override;
  ce::Reply setFilePointer(ce::ObjectId file, LONG distance, DWORD method) override;
  ce::Reply deviceIoControl(ce::ObjectId file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) override;
  ce::Reply closeObject(ce::ObjectId object) override;
  ce::Reply activateDevice(std::u16string_view key, DWORD parameter) override;
  ce::Reply deactivateDevice(DWORD device) override;
  ce::Reply getDeviceInformation(ce::ObjectId file, DEVMGR_DEVICE_INFORMATION& info) override;
  ce::Reply findFirstDevice(DWORD searchType, const GUID& guid, DEVMGR_DEVICE_INFORMATION& info) override;
  ce::Reply findNextDevice(ce::ObjectId search, DEVMGR_DEVICE_INFORMATION& info) override;
  ce::Reply regOpenKey(ce::ObjectId parent, std::u16string_view subKey, bool create) override;
  ce::Reply regCloseKey(ce::ObjectId key) override;
  ce::Reply regQueryValue(ce::ObjectId key, std::u16string_view name, DWORD& type, void* data, DWORD& size) override;
  ce::Reply regSetValue(ce::ObjectId key, std::u16string_view name, DWORD type, const void* data, DWORD size) override;
  ce::Reply regDeleteValue(ce::ObjectId key, std::u16string_view name) override;
  ce::Reply regDeleteKey(ce::ObjectId key, std::u16string_view subKey) override;
  ce::Reply regEnumKey(ce::ObjectId key, DWORD index, std::u16string& name) override;
  ce::Reply regEnumValue(ce::ObjectId key, DWORD index, std::u16string& name, DWORD& type, std::string& data) override;
  ce::Reply createEvent(std::u16string_view name, bool manualReset, bool initialState) override;
  ce::Reply eventModify(ce::ObjectId event, DWORD function) override;
  ce::Reply waitEvent(ce::ObjectId event, DWORD milliseconds) override;
  void debugPrint(std::u16string_view line) override;

 private:
  // The recorded call runs at depth 0 on the recording thread; what it calls in turn is not recorded.
  bool recorded() const;
  struct Depth;

  std::shared_ptr<ce::BoardPort> inner_;
  Sequence& sequence_;
  const bool& refuseSettingsRead_;
  const std::thread::id thread_;
  std::vector<std::pair<ce::ObjectId, std::string>> objects_;  // files and events by id, for their closing
};

// Messages to the page and its two trackbars, as lines; the trackbars' input (keys, mouse, focus) left out.
void recordMessages(Sequence& sequence);

}  // namespace backlight_test
