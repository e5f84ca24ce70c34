// The board's device manager: activates stream drivers from their registry keys, names their devices and
// passes the calls on device files to the drivers' entry points. Every client session shares it, so every
// call is safe from any thread. No lock is held while a driver runs: a read blocked in a driver holds up
// nothing but itself.
//
// A driver key, under HKEY_LOCAL_MACHINE, has these values:
//   Dll     REG_SZ     the library, a file name in the board's driver folder; no path
//   Prefix  REG_SZ     a letter and two letters or digits: the device's name and the prefix of the entry
//                      points (PRE_Init, ...)
//   Index   REG_DWORD  0..9, the device is PREFIX<Index>: ; when absent, the first of 1..9, 0 that is free
//   IClass  REG_SZ or REG_MULTI_SZ  the interface class GUIDs that FindFirstDevice finds it by
//   Order   REG_DWORD  boot loading order, ascending; a key without one comes after those with one
//   Flags   REG_DWORD  kDontLoadAtBoot keeps the key from loading at boot
//   Bus     REG_SZ     the part of the board's hardware the driver drives, which its Init gets as its bus
//                      context in place of the activation's parameter
//
// An active device has the key Drivers\Active\NN (NN its handle, at least two digits) with the values Key
// (the driver key as the activation gave it) and Name ("TLV1:"); its path is what the driver's Init gets.
// Device handles count up from 1 and are never reused while the board runs. A device answers to three
// file names, in any ASCII case: "TLV1:", "$device\TLV1" and its bus name "$bus\TLV1".
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "board_clock.h"
#include "board_port.h"
#include "registry.h"
#include "stream_driver.h"

namespace board {

class OpenFile;  // a device file; opaque
struct DriverKey;

// The Flags bit of a driver key that the target's device manager uses for "do not load".
inline constexpr DWORD kDontLoadAtBoot = 0x4;

struct DeviceListing {
  DWORD handle = 0;
  std::u16string name;  // "TLV1:"
  std::u16string key;
  std::u16string dll;
  std::size_t openFiles = 0;
  bool operator==(const DeviceListing&) const = default;
};

struct BootActivation {
  std::u16string key;  // "Drivers\BuiltIn\..."
  ce::Reply reply;     // as activate gave it
};

// The board's hardware by the names that driver keys give it in Bus; null for a name it does not have.
using BusContexts = std::function<void*(std::u16string_view name)>;

class DeviceManager {
 public:
  // Clears the active keys that a board which ended without deactivating its devices left behind.
  DeviceManager(Registry& registry, std::filesystem::path driverFolder, BusContexts busContexts = {});
  ~DeviceManager();  // deactivates every device, the newest first; no call may be running
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // ActivateDeviceEx. `key` is under HKEY_LOCAL_MACHINE (a leading backslash is allowed); `parameter`
  // reaches Init as its bus context unless the key names a Bus. value = device handle; or 0 with the
  // error: ERROR_FILE_NOT_FOUND (no such key), ERROR_INVALID_PARAMETER (Dll or Prefix missing, a value of
  // the wrong type or form), ERROR_DEVICE_IN_USE (the name is taken), ERROR_DEV_NOT_EXIST (Bus names
  // hardware the board lacks), those of DriverLibrary::load (ERROR_ACCESS_DENIED for a Dll with a path,
  // ...), or, when Init returns 0, the driver's last error, ERROR_DEV_NOT_EXIST if it left none.
  ce::Reply activate(std::u16string_view key, DWORD parameter);
  // DeactivateDevice: no new opens; PreClose for every open file and PreDeinit, which wake the callers
  // blocked in the driver; once every call has left the driver, Close for every file, Deinit, and the
  // library is freed. Calls on its files then fail with ERROR_INVALID_HANDLE, as does an unknown handle.
  // A driver must not deactivate its own device from one of its calls, for that call is waited for.
  ce::Reply deactivate(DWORD device);
  // Activates the keys under Drivers\BuiltIn that are not marked kDontLoadAtBoot, by Order, then by key
  // name (ASCII case ignored). One failure does not stop the others.
  std::vector<BootActivation> loadBootDrivers();

  // Calls the driver's Open. Null with `error`: ERROR_FILE_NOT_FOUND (no device has the name), the
  // driver's last error when Open returns 0 (ERROR_GEN_FAILURE when it left none), ERROR_DEV_NOT_EXIST
  // when the device was deactivated meanwhile.
  std::shared_ptr<OpenFile> open(std::u16string_view name, DWORD access, DWORD share, DWORD& error);

  // The calls on a file carry the last error that the driver left (cleared before the call), even after
  // a success. They fail with ERROR_INVALID_HANDLE on a closed file, ERROR_NOT_SUPPORTED when the driver
  // lacks the entry point. read, write: value = BOOL, count = bytes. seek: value = new position
  // (INVALID_SET_FILE_POINTER on failure). ioControl: value = BOOL, count = bytes returned.
  ce::Reply read(OpenFile& file, void* buffer, DWORD count);
  ce::Reply write(OpenFile& file, const void* data, DWORD count);
  ce::Reply seek(OpenFile& file, LONG distance, DWORD method);
  ce::Reply ioControl(OpenFile& file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize);
  // PreClose, which wakes the file's blocked callers, then Close once they have left. value = Close's BOOL.
  ce::Reply close(OpenFile& file);
  // GetDeviceInformationByFileHandle. ERROR_INVALID_PARAMETER unless info.dwSize is the record's size.
  ce::Reply information(OpenFile& file, DEVMGR_DEVICE_INFORMATION& info);

  // The devices that list `guid` in IClass, in the order of their activation.
  std::vector<DEVMGR_DEVICE_INFORMATION> findByGuid(const GUID& guid) const;
  // The active devices in the order of their activation, and the same as text for `boardsim status`.
  std::vector<DeviceListing> devices() const;
  std::string describe() const;

 private:
  struct Device;
  friend class OpenFile;

  std::shared_ptr<Device> reserve(std::u16string_view key, const DriverKey& driver);
  DWORD start(Device& device, const DriverKey& driver, DWORD parameter);
  Win32Error writeActiveKey(const Device& device);
  void forget(const Device& device);
  std::shared_ptr<OpenFile> publish(const std::shared_ptr<Device>& device, DWORD context, DWORD& error);
  ce::Reply closeContext(OpenFile& file);
  template <class Entry, class Invoke>
  ce::Reply callFile(OpenFile& file, Entry StreamEntryPoints::*entry, DWORD failed, Invoke invoke);
  void endCall(Device& device, OpenFile* file);
  template <class Done>
  void waitUntil(Done done);

  Registry& registry_;
  const std::filesystem::path folder_;
  const BusContexts busContexts_;
  mutable std::mutex mutex_;
  ce::clock::Condition callsEnded_;
  std::vector<std::shared_ptr<Device>> devices_;  // in the order of activation, starting and stopping ones too
  DWORD nextHandle_ = 1;
};

}  // namespace board
