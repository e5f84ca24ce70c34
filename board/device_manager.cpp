/*
 * Runs stream drivers from activation to unloading. An activation reserves a name in devices_,
 * writes the active key, loads the library and calls Init; only then can open() find the device.
 * Calls on files go through callFile(), which counts them on the file and on the device, while the
 * driver itself runs without mutex_. Closing and deactivating first mark files as closed under
 * mutex_, then wake blocked callers, and wait for these counts to reach zero before the driver's
 * Close or Deinit runs.
 */
#include "device_manager.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <span>

#include "driver_key.h"
#include "driver_library.h"
#include "text.h"
#include "thread_state.h"

namespace board {
namespace {

constexpr std::u16string_view kActiveKeys = u"Drivers\\Active";
constexpr std::u16string_view kBuiltIn = u"Drivers\\BuiltIn";
// The count by which a driver's read or write reports failure. A count of 0 is a success that
// moved no bytes.
constexpr DWORD kFailedTransfer = 0xFFFFFFFF;
// The target's order for a key without Index.
constexpr std::array<DWORD, 10> kFreeIndexOrder{1, 2, 3, 4, 5, 6, 7, 8, 9, 0};

std::u16string localMachine(std::u16string_view key) {
  return u"HKEY_LOCAL_MACHINE\\" + std::u16string(key);
}

// Pads to two digits and no further: handle 7 gives Drivers\Active\07, handle 123 gives
// Drivers\Active\123.
std::u16string activeKeyOf(DWORD handle) {
  std::string digits = std::to_string(handle);
  if (digits.size() < 2) digits.insert(0, "0");
  return std::u16string(kActiveKeys) + u"\\" + std::u16string(digits.begin(), digits.end());
}

constexpr char16_t foldCase(char16_t c) {
  return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, {}, foldCase, foldCase);
}

bool nameBefore(std::u16string_view a, std::u16string_view b) {
  return std::ranges::lexicographical_compare(a, b, {}, foldCase, foldCase);
}

// Cuts the text to N - 1 characters, so the field is terminated whatever the length of the text.
template <std::size_t N>
void copyText(WCHAR (&field)[N], std::u16string_view text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.data(), length, field);
  field[length] = 0;
}

// Runs an entry point with the thread's last error cleared, and gives its result with the last error
// that the driver left.
template <class Entry, class... Args>
auto callEntry(Entry entry, Args... args) {
  SetLastError(ERROR_SUCCESS);
  auto result = entry(args...);
  // Nothing may run between the entry point and GetLastError, or it could replace the error that
  // the driver left.
  return std::pair{result, GetLastError()};
}

ce::Reply booleanReply(BOOL result, DWORD error, DWORD count = 0) {
  return {result ? DWORD{TRUE} : DWORD{FALSE}, error, count};
}

// A result of {0, error} becomes TRUE with count 0, while {0xFFFFFFFF, error} becomes FALSE with
// count 0, so the marker never reaches the caller as a byte count.
ce::Reply transferReply(std::pair<DWORD, DWORD> result) {
  auto [count, error] = result;
  return count == kFailedTransfer ? booleanReply(FALSE, error) : booleanReply(TRUE, error, count);
}

}  // namespace

// One activated driver. It is listed from reserve() to forget(), and its state only moves forward:
// starting, active, stopping. A device that fails to start is dropped while still starting.
struct DeviceManager::Device {
  enum class State { starting, active, stopping };

  bool answersTo(std::u16string_view name) const {
    return sameName(name, legacyName) || sameName(name, deviceName) || sameName(name, busName);
  }

  DEVMGR_DEVICE_INFORMATION information() const {
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    info.hDevice.value = handle;
    copyText(info.szLegacyName, legacyName);
    copyText(info.szDeviceKey, key);
    copyText(info.szDeviceName, deviceName);
    copyText(info.szBusName, busName);
    return info;
  }

  DWORD handle = 0;
  std::u16string key;  // as the activation gave it
  std::u16string dll;
  std::u16string legacyName;  // "TLV1:"
  std::u16string deviceName;  // "$device\TLV1"
  std::u16string busName;     // "$bus\TLV1"
  std::u16string activeKey;   // "Drivers\Active\01"
  std::vector<GUID> interfaces;
  // Set before the device becomes active; freed once the last call has left it.
  std::unique_ptr<DriverLibrary> library;
  DWORD context = 0;
  // Guarded by the manager's lock.
  State state = State::starting;
  int calls = 0;  // in the driver now: Open, and the calls through its files
  std::vector<std::shared_ptr<OpenFile>> files;
};

// A file keeps its device alive, and the device lists its open files, so the two refer to each
// other. close() and deactivate() break that cycle by taking the file off the list.
class OpenFile {
 public:
  OpenFile(std::shared_ptr<DeviceManager::Device> device, DWORD context)
      : device(std::move(device)), context(context) {}

  const std::shared_ptr<DeviceManager::Device> device;
  const DWORD context;
  // Guarded by the manager's lock.
  bool open = true;
  // Calls through this file that are in the driver now. closeContext() waits for 0 before it calls
  // the driver's Close.
  int calls = 0;
};

// Marks a call on an open file as in the driver until it returns, so that closing and deactivating wait.
template <class Entry, class Invoke>
ce::Reply DeviceManager::callFile(OpenFile& file, Entry StreamEntryPoints::*entry, DWORD failed, Invoke invoke) {
  const ce::DeferStop deferred;  // a caller stopped in here parks once the books on its call are done
  Entry call = nullptr;
  {
    std::lock_guard lock(mutex_);
    // This test must come before the library is touched: deactivate() closes the files first and
    // frees the library later, so the device of a closed file may have none.
    if (!file.open) return {failed, ERROR_INVALID_HANDLE, 0};
    call = file.device->library->entries().*entry;
    if (!call) return {failed, ERROR_NOT_SUPPORTED, 0};
    // Counted under the same lock as the test of open. Otherwise a close could see no calls and
    // run the driver's Close between the test and the call.
    ++file.calls;
    ++file.device->calls;
  }
  const ce::Reply reply = invoke(call, file.context);
  endCall(*file.device, &file);
  return reply;
}

// Takes back what was counted before the driver was entered. The file is null for Open and Close,
// which are counted on the device alone.
void DeviceManager::endCall(Device& device, OpenFile* file) {
  {
    std::lock_guard lock(mutex_);
    --device.calls;
    if (file) --file->calls;
  }
  callsEnded_.notify_all();
}

// The condition reads counts that mutex_ guards and endCall() announces. The caller must not hold
// mutex_, which is locked here and is not recursive.
template <class Done>
void DeviceManager::waitUntil(Done done) {
  std::unique_lock lock(mutex_);
  callsEnded_.wait(lock, done);
}

DeviceManager::DeviceManager(Registry& registry, std::filesystem::path driverFolder, BusContexts busContexts)
    : registry_(registry), folder_(std::move(driverFolder)), busContexts_(std::move(busContexts)) {
  registry_.deleteKey(localMachine(kActiveKeys));
}

DeviceManager::~DeviceManager() {
  // The handles are copied out first because deactivate() locks mutex_ itself and removes the
  // device from devices_.
  std::vector<DWORD> handles;
  {
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) handles.push_back(device->handle);
  }
  for (auto handle = handles.rbegin(); handle != handles.rend(); ++handle) deactivate(*handle);
}

// The name is reserved before the driver is loaded, so two activations at once cannot both start a
// device of the same name. Each later failure has to undo the reservation.
ce::Reply DeviceManager::activate(std::u16string_view key, DWORD parameter) {
  const ce::DeferStop deferred;  // a caller stopped in here parks once the books on its call are done
  DWORD error = ERROR_SUCCESS;
  const std::optional<DriverKey> driver = readDriverKey(registry_, localMachine(key), error);
  if (!driver) return ce::Reply::failure(error);
  // The caller's message names the call alone; the debug channel says why it was refused.
  const std::u16string name(key);
  const std::shared_ptr<Device> device = reserve(key, *driver);
  if (!device) {
    if (driver->index)
      NKDbgPrintfW(u"DEVMGR: ActivateDeviceEx(%s) refused: %s%u: is active already (error %u)\r\n", name.c_str(),
                   driver->prefix.c_str(), *driver->index, ERROR_DEVICE_IN_USE);
    else
      NKDbgPrintfW(u"DEVMGR: ActivateDeviceEx(%s) refused: every index of %s is in use (error %u)\r\n", name.c_str(),
                   driver->prefix.c_str(), ERROR_DEVICE_IN_USE);
    return ce::Reply::failure(ERROR_DEVICE_IN_USE);
  }
  error = start(*device, *driver, parameter);
  if (error != ERROR_SUCCESS) {
    NKDbgPrintfW(u"DEVMGR: ActivateDeviceEx(%s) failed: %s did not start (error %u)\r\n", name.c_str(),
                 device->legacyName.c_str(), error);
    // start() can fail before or after it wrote the active key, so there may be nothing to delete
    // and the result is not looked at.
    registry_.deleteKey(localMachine(device->activeKey));
    forget(*device);
    return ce::Reply::failure(error);
  }
  return {device->handle};
}

// A device under the first free one of its names, listed (as starting) so that no one else takes the name.
std::shared_ptr<DeviceManager::Device> DeviceManager::reserve(std::u16string_view key, const DriverKey& driver) {
  // A fixed index is a list of one candidate. Without one, the ten are tried in order: with TLV1:
  // and TLV2: listed the device becomes TLV3:, and TLV0: comes only after TLV9:.
  const std::span<const DWORD> indexes = driver.index ? std::span(&*driver.index, 1) : std::span(kFreeIndexOrder);
  std::lock_guard lock(mutex_);
  for (DWORD index : indexes) {
    // One character is made from the index, so it has to be 0 to 9: prefix TLV and index 3 give
    // TLV3.
    const std::u16string base = driver.prefix + static_cast<char16_t>(u'0' + index);
    const std::u16string legacyName = base + u":";
    // Devices that are starting or stopping count too, so a name is free again only after
    // forget().
    if (std::ranges::any_of(devices_, [&](const auto& other) { return sameName(other->legacyName, legacyName); }))
      continue;
    auto device = std::make_shared<Device>();
    // The handle is used up even if the device then fails to start: if handle 3 fails, the next
    // device gets 4.
    device->handle = nextHandle_++;
    device->key = key;
    device->dll = driver.dll;
    device->legacyName = legacyName;
    device->deviceName = u"$device\\" + base;
    device->busName = u"$bus\\" + base;
    device->activeKey = activeKeyOf(device->handle);
    device->interfaces = driver.interfaces;
    devices_.push_back(device);
    return device;
  }
  return nullptr;
}

// ERROR_SUCCESS once Init has given the device its context, else why the device did not come up.
DWORD DeviceManager::start(Device& device, const DriverKey& driver, DWORD parameter) {
  LPCVOID busContext = reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(parameter));
  if (!driver.bus.empty()) {
    busContext = busContexts_ ? busContexts_(driver.bus) : nullptr;
    // A named Bus never falls back on the activation's parameter; a missing one fails before the
    // active key is written or the library loaded.
    if (!busContext) return ERROR_DEV_NOT_EXIST;
  }
  // The key has to exist before Init runs, since Init receives its path and may read it.
  if (Win32Error status = writeActiveKey(device); status != ERROR_SUCCESS) return status;
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<DriverLibrary> library = DriverLibrary::load(folder_, driver.dll, driver.prefix, error);
  if (!library) return error;
  auto [context, initError] = callEntry(library->entries().init, device.activeKey.c_str(), busContext);
  // A context of 0 means that Init refused. The library is still owned by the local pointer here,
  // so returning unloads it, and Deinit is not called.
  if (context == 0) return initError != ERROR_SUCCESS ? initError : ERROR_DEV_NOT_EXIST;
  // Library, context and state change together under the lock. open() accepts only active devices,
  // so it never meets one without its library.
  std::lock_guard lock(mutex_);
  device.library = std::move(library);
  device.context = context;
  device.state = Device::State::active;
  return ERROR_SUCCESS;
}

Win32Error DeviceManager::writeActiveKey(const Device& device) {
  const std::u16string path = localMachine(device.activeKey);
  Win32Error status = registry_.createKey(path).status;
  if (status == ERROR_SUCCESS) status = registry_.setValue(path, u"Key", stringValue(device.key));
  if (status == ERROR_SUCCESS) status = registry_.setValue(path, u"Name", stringValue(device.legacyName));
  return status;
}

// Finds the entry by address. The caller must hold its own shared_ptr, as activate() and
// deactivate() do, or the erase could destroy the device it was given.
void DeviceManager::forget(const Device& device) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const auto& listed) { return listed.get() == &device; });
}

ce::Reply DeviceManager::deactivate(DWORD handle) {
  const ce::DeferStop deferred;  // a caller stopped in here parks once the books on its call are done
  std::shared_ptr<Device> device;
  std::vector<std::shared_ptr<OpenFile>> files;
  {
    std::lock_guard lock(mutex_);
    // Only an active device matches. Of two deactivations of one handle, the first moves it to
    // stopping and the second gets ERROR_INVALID_HANDLE.
    auto found = std::ranges::find_if(devices_, [&](const auto& listed) {
      return listed->handle == handle && listed->state == Device::State::active;
    });
    if (found == devices_.end()) return ce::Reply::failure(ERROR_INVALID_HANDLE);
    device = *found;
    device->state = Device::State::stopping;
    files.swap(device->files);
    // Whoever turns open to false, here or in close(), is the one to call the driver's Close, so
    // each context is closed once.
    for (const auto& file : files) file->open = false;
  }
  const StreamEntryPoints& driver = device->library->entries();
  for (const auto& file : files)
    if (driver.preClose) driver.preClose(file->context);
  if (driver.preDeinit) driver.preDeinit(device->context);
  // The count covers calls on files, an Open still running and a close() under way. The wait
  // follows PreClose and PreDeinit because those wake the blocked callers; the other order could
  // wait forever.
  waitUntil([&] { return device->calls == 0; });
  for (const auto& file : files) driver.close(file->context);
  driver.deinit(device->context);
  device->library.reset();
  registry_.deleteKey(localMachine(device->activeKey));
  // Comes last, so that the name stays taken until the old driver is unloaded and its active key
  // is gone.
  forget(*device);
  return {TRUE};
}

std::vector<BootActivation> DeviceManager::loadBootDrivers() {
  struct Candidate {
    DWORD order;
    std::u16string key;
  };
  std::vector<Candidate> candidates;
  // All keys are gathered before the first activation, so a driver that changes the registry in
  // its Init cannot disturb the enumeration.
  for (std::size_t i = 0;; ++i) {
    const std::optional<std::u16string> name = registry_.subkeyName(localMachine(kBuiltIn), i);
    if (!name) break;
    const std::u16string key = std::u16string(kBuiltIn) + u"\\" + *name;
    auto number = [&](std::u16string_view value) {
      const std::optional<Value> found = registry_.getValue(localMachine(key), value);
      return found ? asDword(*found) : std::nullopt;
    };
    if (number(u"Flags").value_or(0) & kDontLoadAtBoot) continue;
    // A key without Order sorts as 0xFFFFFFFF, the largest value, and so comes last; one that
    // states this very value ties with it and goes by name.
    candidates.push_back({number(u"Order").value_or(0xFFFFFFFF), key});
  }
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.order != b.order ? a.order < b.order : nameBefore(a.key, b.key);
  });
  std::vector<BootActivation> activations;
  for (const Candidate& candidate : candidates) activations.push_back({candidate.key, activate(candidate.key, 0)});
  return activations;
}

std::shared_ptr<OpenFile> DeviceManager::open(std::u16string_view name, DWORD access, DWORD share, DWORD& error) {
  const ce::DeferStop deferred;  // a caller stopped in here parks once the books on its call are done
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find_if(devices_, [&](const auto& listed) {
      return listed->state == Device::State::active && listed->answersTo(name);
    });
    if (found == devices_.end()) {
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    device = *found;
    // Counted in the same locked step that finds the device, so a deactivation that begins now
    // waits and the library stays loaded during Open.
    ++device->calls;
  }
  auto [context, openError] = callEntry(device->library->entries().open, device->context, access, share);
  std::shared_ptr<OpenFile> file;
  if (context == 0)
    error = openError != ERROR_SUCCESS ? openError : ERROR_GEN_FAILURE;
  else
    file = publish(device, context, error);
  // The count is given back only after publish(), which may still have to call the driver's Close.
  endCall(*device, nullptr);
  return file;
}

// The file for an open context, unless the device began to go while Open ran: then the context is closed
// again, for the deactivation has already closed the files it knew.
std::shared_ptr<OpenFile> DeviceManager::publish(const std::shared_ptr<Device>& device, DWORD context, DWORD& error) {
  auto file = std::make_shared<OpenFile>(device, context);
  {
    std::lock_guard lock(mutex_);
    // deactivate() changes the state and takes the file list under this same lock. The new file is
    // therefore either in the list it takes or is closed below, never both or neither.
    if (device->state == Device::State::active) {
      device->files.push_back(file);
      return file;
    }
  }
  closeContext(*file);
  error = ERROR_DEV_NOT_EXIST;
  return nullptr;
}

ce::Reply DeviceManager::read(OpenFile& file, void* buffer, DWORD count) {
  return callFile(file, &StreamEntryPoints::read, FALSE,
                  [&](auto read, DWORD context) { return transferReply(callEntry(read, context, buffer, count)); });
}

ce::Reply DeviceManager::write(OpenFile& file, const void* data, DWORD count) {
  return callFile(file, &StreamEntryPoints::write, FALSE,
                  [&](auto write, DWORD context) { return transferReply(callEntry(write, context, data, count)); });
}

ce::Reply DeviceManager::seek(OpenFile& file, LONG distance, DWORD method) {
  return callFile(file, &StreamEntryPoints::seek, INVALID_SET_FILE_POINTER, [&](auto seek, DWORD context) {
    auto [position, error] = callEntry(seek, context, distance, static_cast<WORD>(method));
    // The position is passed on as the driver gave it, not turned into a BOOL, so failure shows as
    // INVALID_SET_FILE_POINTER with the error beside it.
    return ce::Reply{position, error, 0};
  });
}

ce::Reply DeviceManager::ioControl(OpenFile& file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  return callFile(file, &StreamEntryPoints::ioControl, FALSE, [&](auto ioControl, DWORD context) {
    // Starts at 0, so a driver that leaves it alone reports no bytes. The count is passed on even
    // when the call failed.
    DWORD returned = 0;
    auto [done, error] = callEntry(ioControl, context, code, static_cast<PBYTE>(in), inSize, static_cast<PBYTE>(out),
                                   outSize, &returned);
    return booleanReply(done, error, returned);
  });
}

ce::Reply DeviceManager::close(OpenFile& file) {
  const ce::DeferStop deferred;  // a caller stopped in here parks once the books on its call are done
  {
    std::lock_guard lock(mutex_);
    if (!file.open) return ce::Reply::failure(ERROR_INVALID_HANDLE);
    file.open = false;
    std::erase_if(file.device->files, [&](const auto& listed) { return listed.get() == &file; });
    ++file.device->calls;  // a deactivation waits for this Close before Deinit
  }
  ce::Reply reply = closeContext(file);
  endCall(*file.device, nullptr);
  return reply;
}

// The caller must have a call counted on the device, as open() and close() do, which keeps the
// library loaded. For that reason the wait is on the file's count: the device's includes the
// caller's own and would not reach 0.
ce::Reply DeviceManager::closeContext(OpenFile& file) {
  const StreamEntryPoints& driver = file.device->library->entries();
  if (driver.preClose) driver.preClose(file.context);
  waitUntil([&] { return file.calls == 0; });
  auto [closed, error] = callEntry(driver.close, file.context);
  return booleanReply(closed, error);
}

ce::Reply DeviceManager::information(OpenFile& file, DEVMGR_DEVICE_INFORMATION& info) {
  if (info.dwSize != sizeof info) return ce::Reply::failure(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  if (!file.open) return ce::Reply::failure(ERROR_INVALID_HANDLE);
  info = file.device->information();
  return {TRUE};
}

std::vector<DEVMGR_DEVICE_INFORMATION> DeviceManager::findByGuid(const GUID& guid) const {
  std::vector<DEVMGR_DEVICE_INFORMATION> found;
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_) {
    // Interfaces are compared as raw bytes, so all of the GUID has to match.
    const bool offers = std::ranges::any_of(
        device->interfaces, [&](const GUID& offered) { return std::memcmp(&offered, &guid, sizeof guid) == 0; });
    if (device->state == Device::State::active && offers) found.push_back(device->information());
  }
  return found;
}

std::vector<DeviceListing> DeviceManager::devices() const {
  std::vector<DeviceListing> listing;
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_)
    if (device->state == Device::State::active)
      listing.push_back({device->handle, device->legacyName, device->key, device->dll, device->files.size()});
  return listing;
}

// Takes no lock here, because devices() locks mutex_ and returns copies; holding it around that
// call would deadlock.
std::string DeviceManager::describe() const {
  std::string text = "devices:\n";
  for (const DeviceListing& device : devices())
    text += "  " + std::to_string(device.handle) + " " + ce::utf16ToUtf8(device.name) + " " +
            ce::utf16ToUtf8(device.key) + " " + ce::utf16ToUtf8(device.dll) +
            ", open files: " + std::to_string(device.openFiles) + "\n";
  return text;
}

}  // namespace board
