/*
 * Carries out one client process's calls on the board's devices, registry and events, and keeps
 * the table of objects that process has open. An object enters the table through add, which gives
 * it an id; later calls reach it by that id through find or keyPath, until closeObject,
 * regCloseKey or end takes it out. Connection threads of one process share the session, so lock_
 * guards the table, while the work on files and events runs on a shared pointer with the lock
 * released. Each entry is also counted by the board for the process: holdObject on the way in,
 * releaseObjects on the way out.
 */
#include "session.h"

#include <cstring>

#include "board.h"
#include "board_dir.h"

namespace board {
namespace {

using ce::Reply;

// The three roots by their HKEY values, as the platform passes them.
std::u16string rootPath(ce::ObjectId key) {
  switch (key) {
    case 0x80000000u:
      return u"HKEY_CLASSES_ROOT";
    case 0x80000001u:
      return u"HKEY_CURRENT_USER";
    case 0x80000002u:
      return u"HKEY_LOCAL_MACHINE";
    // Empty means "not a root": keyPath then looks in the table, and regCloseKey goes on to close
    // an opened key.
    default:
      return {};
  }
}

// Registry calls answer with their status in the first field, where 0 (ERROR_SUCCESS) is success,
// and leave the error field 0.
Reply status(Win32Error status) {
  return {status, 0, 0};
}

}  // namespace

Session::Session(Board& board, DWORD processId) : board_(board), processId_(processId) {}

Session::~Session() {
  end();
}

// Can run twice, since the destructor calls it too: the second run finds an empty table and
// releases 0 objects.
void Session::end() {
  std::map<ce::ObjectId, Object> objects;
  {
    std::lock_guard guard(lock_);
    // Set in the same locked step that empties the table, so an add running at the same time
    // either gets its object in before the swap or sees ended_ and refuses.
    ended_ = true;
    objects.swap(objects_);
  }
  board_.releaseObjects(processId_, objects.size());
  // Goes before the wake-ups: waitEvent hands this flag to the event's wait, and a waiter woken
  // earlier could find it still false.
  waitsEnd_ = true;
  for (auto& [id, object] : objects) {
    if (auto* event = std::get_if<std::shared_ptr<Event>>(&object)) (*event)->wakeWaiters();
    close(object);
  }
}

// Gives a line such as "pid 42 (console): 1 files, 2 events, 0 keys and searches"; the parentheses
// are left out when the program's name is not found.
std::string Session::describe() const {
  size_t files = 0, events = 0, others = 0;
  std::lock_guard guard(lock_);
  for (const auto& [id, object] : objects_) {
    if (std::holds_alternative<std::shared_ptr<OpenFile>>(object))
      ++files;
    else if (std::holds_alternative<std::shared_ptr<Event>>(object))
      ++events;
    else
      ++others;
  }
  const std::string program = ce::programName(static_cast<int>(processId_));
  return "pid " + std::to_string(processId_) + (program.empty() ? "" : " (" + program + ")") + ": " +
         std::to_string(files) + " files, " + std::to_string(events) + " events, " + std::to_string(others) +
         " keys and searches";
}

// Takes over the object, and closes it itself when it cannot be kept, so callers have nothing to
// undo. The id comes back as the reply's value; callers tell failure by a value of 0.
Reply Session::add(Object object) {
  std::unique_lock guard(lock_);
  // ended_ is tested first, so an ended session takes no place in the board's count that nobody
  // would give back.
  if (ended_ || !board_.holdObject(processId_)) {
    guard.unlock();
    close(object);
    return Reply::failure(ended_ ? ERROR_INVALID_HANDLE : ERROR_TOO_MANY_OPEN_FILES);
  }
  ce::ObjectId id = board_.nextObjectId();
  objects_.emplace(id, std::move(object));
  return {id, 0, 0};
}

// Null for an unknown id and for an object of another kind alike. The returned pointer keeps the
// object alive after the lock is released, even if another thread closes the id meanwhile.
template <class T>
std::shared_ptr<T> Session::find(ce::ObjectId id) const {
  std::lock_guard guard(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  auto* object = std::get_if<std::shared_ptr<T>>(&it->second);
  return object ? *object : nullptr;
}

// Only files need a call to their device; events, keys and searches just go with their last shared
// pointer.
void Session::close(Object& object) {
  if (auto* file = std::get_if<std::shared_ptr<OpenFile>>(&object)) board_.devices().close(**file);
}

ce::Reply Session::createFile(std::u16string_view name, DWORD access, DWORD share, DWORD, DWORD) {
  DWORD error = 0;
  std::shared_ptr<OpenFile> file = board_.devices().open(name, access, share, error);
  if (!file) return Reply::failure(error);
  return add(std::move(file));
}

ce::Reply Session::readFile(ce::ObjectId id, void* buffer, DWORD count) {
  auto file = find<OpenFile>(id);
  return file ? board_.devices().read(*file, buffer, count) : Reply::failure(ERROR_INVALID_HANDLE);
}

ce::Reply Session::writeFile(ce::ObjectId id, const void* data, DWORD count) {
  auto file = find<OpenFile>(id);
  return file ? board_.devices().write(*file, data, count) : Reply::failure(ERROR_INVALID_HANDLE);
}

ce::Reply Session::setFilePointer(ce::ObjectId id, LONG distance, DWORD method) {
  auto file = find<OpenFile>(id);
  // Fails with INVALID_SET_FILE_POINTER rather than 0, because 0 is a valid position.
  return file ? board_.devices().seek(*file, distance, method)
              : Reply{INVALID_SET_FILE_POINTER, ERROR_INVALID_HANDLE, 0};
}

ce::Reply Session::deviceIoControl(ce::ObjectId id, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  auto file = find<OpenFile>(id);
  return file ? board_.devices().ioControl(*file, code, in, inSize, out, outSize)
              : Reply::failure(ERROR_INVALID_HANDLE);
}

ce::Reply Session::closeObject(ce::ObjectId id) {
  Object object;
  {
    std::lock_guard guard(lock_);
    auto it = objects_.find(id);
    // Registry keys are refused here and stay open; regCloseKey is their way out.
    if (it == objects_.end() || std::holds_alternative<std::shared_ptr<RegistryKey>>(it->second))
      return Reply::failure(ERROR_INVALID_HANDLE);
    object = std::move(it->second);
    objects_.erase(it);
  }
  board_.releaseObjects(processId_, 1);
  close(object);
  return {TRUE, 0, 0};
}

ce::Reply Session::activateDevice(std::u16string_view key, DWORD parameter) {
  return board_.devices().activate(key, parameter);
}

ce::Reply Session::deactivateDevice(DWORD device) {
  return board_.devices().deactivate(device);
}

ce::Reply Session::getDeviceInformation(ce::ObjectId id, DEVMGR_DEVICE_INFORMATION& info) {
  auto file = find<OpenFile>(id);
  return file ? board_.devices().information(*file, info) : Reply::failure(ERROR_INVALID_HANDLE);
}

ce::Reply Session::findFirstDevice(DWORD searchType, const GUID& guid, DEVMGR_DEVICE_INFORMATION& info) {
  if (searchType != DeviceSearchByGuid) return Reply::failure(ERROR_NOT_SUPPORTED);
  auto search = std::make_shared<Search>(Search{board_.devices().findByGuid(guid)});
  if (search->found.empty()) return Reply::failure(ERROR_NO_MORE_ITEMS);
  // No lock is needed yet, as no other thread can reach the search before add gives it an id.
  info = search->found[search->next++];
  return add(std::move(search));
}

ce::Reply Session::findNextDevice(ce::ObjectId id, DEVMGR_DEVICE_INFORMATION& info) {
  auto search = find<Search>(id);
  if (!search) return Reply::failure(ERROR_INVALID_HANDLE);
  // Taken only after find has released it; it guards next against another thread stepping the same
  // search. With two devices found and next at 1, this call gives found[1] and moves next to 2;
  // the following one gets ERROR_NO_MORE_ITEMS.
  std::lock_guard guard(lock_);
  if (search->next >= search->found.size()) return Reply::failure(ERROR_NO_MORE_ITEMS);
  info = search->found[search->next++];
  return {TRUE, 0, 0};
}

// An opened key is kept as its path, so registry calls look it up afresh each time. An empty path
// means the handle is neither a root nor an open key.
std::u16string Session::keyPath(ce::ObjectId key) const {
  if (auto root = rootPath(key); !root.empty()) return root;
  auto opened = find<RegistryKey>(key);
  return opened ? opened->path : std::u16string();
}

ce::Reply Session::regOpenKey(ce::ObjectId parent, std::u16string_view subKey, bool create) {
  std::u16string path = keyPath(parent);
  if (path.empty()) return {ERROR_INVALID_HANDLE, 0, 0};
  // Parent 0x80000002 with "Drivers" gives "HKEY_LOCAL_MACHINE\Drivers"; an empty subkey opens the
  // parent's own path under a new id.
  if (!subKey.empty()) path += u"\\" + std::u16string(subKey);
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (create) {
    Registry::Created created = board_.registry().createKey(path);
    if (created.status != ERROR_SUCCESS) return status(created.status);
    if (created.isNew) disposition = REG_CREATED_NEW_KEY;
  } else if (!board_.registry().keyExists(path)) {
    return {ERROR_FILE_NOT_FOUND, 0, 0};
  }
  Reply added = add(std::make_shared<RegistryKey>(RegistryKey{std::move(path)}));
  // Turns add's reply into the registry form: its error becomes the status, and on success its id
  // moves to the third field, after the disposition.
  if (!added.value) return {added.error, 0, 0};
  return {ERROR_SUCCESS, disposition, added.value};
}

ce::Reply Session::regCloseKey(ce::ObjectId key) {
  // Roots are never in the table, so closing one succeeds and changes nothing.
  if (!rootPath(key).empty()) return {ERROR_SUCCESS, 0, 0};
  std::lock_guard guard(lock_);
  auto it = objects_.find(key);
  if (it == objects_.end() || !std::holds_alternative<std::shared_ptr<RegistryKey>>(it->second))
    return {ERROR_INVALID_HANDLE, 0, 0};
  objects_.erase(it);
  board_.releaseObjects(processId_, 1);
  return {ERROR_SUCCESS, 0, 0};
}

ce::Reply Session::regQueryValue(ce::ObjectId key, std::u16string_view name, DWORD& type, void* data, DWORD& size) {
  std::u16string path = keyPath(key);
  if (path.empty()) return {ERROR_INVALID_HANDLE, 0, 0};
  std::optional<Value> value = board_.registry().getValue(path, name);
  if (!value) return {ERROR_FILE_NOT_FOUND, 0, 0};
  type = value->type;
  const DWORD needed = static_cast<DWORD>(value->data.size());
  // Compared before size is overwritten with the needed length. For an 8-byte value and a size of
  // 4, the caller gets size 8, the type and ERROR_MORE_DATA, with nothing copied; with null data
  // it gets the same size and type with success.
  const bool fits = needed <= size;
  size = needed;
  if (!data) return {ERROR_SUCCESS, 0, 0};
  if (!fits) return {ERROR_MORE_DATA, 0, 0};
  std::memcpy(data, value->data.data(), needed);
  return {ERROR_SUCCESS, 0, needed};
}

ce::Reply Session::regSetValue(ce::ObjectId key, std::u16string_view name, DWORD type, const void* data, DWORD size) {
  std::u16string path = keyPath(key);
  if (path.empty()) return {ERROR_INVALID_HANDLE, 0, 0};
  // Null data stores an empty value, whatever size says.
  std::string bytes(static_cast<const char*>(data), data ? size : 0);
  return status(board_.registry().setValue(path, name, Value{type, std::move(bytes)}));
}

ce::Reply Session::regDeleteValue(ce::ObjectId key, std::u16string_view name) {
  std::u16string path = keyPath(key);
  if (path.empty()) return {ERROR_INVALID_HANDLE, 0, 0};
  return status(board_.registry().deleteValue(path, name));
}

ce::Reply Session::regDeleteKey(ce::ObjectId key, std::u16string_view subKey) {
  std::u16string path = keyPath(key);
  if (path.empty()) return {ERROR_INVALID_HANDLE, 0, 0};
  // Without a subkey the path would end in a bare backslash; a key cannot be deleted through its
  // own handle alone.
  if (subKey.empty()) return {ERROR_INVALID_PARAMETER, 0, 0};
  return status(board_.registry().deleteKey(path + u"\\" + std::u16string(subKey)));
}

// No position is kept between calls, unlike a device search: the client passes the index and
// counts up until ERROR_NO_MORE_ITEMS.
ce::Reply Session::regEnumKey(ce::ObjectId key, DWORD index, std::u16string& name) {
  std::u16string path = keyPath(key);
  if (path.empty()) return {ERROR_INVALID_HANDLE, 0, 0};
  std::optional<std::u16string> found = board_.registry().subkeyName(path, index);
  if (!found) return {ERROR_NO_MORE_ITEMS, 0, 0};
  name = std::move(*found);
  return {ERROR_SUCCESS, 0, 0};
}

ce::Reply Session::regEnumValue(ce::ObjectId key, DWORD index, std::u16string& name, DWORD& type, std::string& data) {
  std::u16string path = keyPath(key);
  if (path.empty()) return {ERROR_INVALID_HANDLE, 0, 0};
  std::optional<NamedValue> found = board_.registry().valueAt(path, index);
  if (!found) return {ERROR_NO_MORE_ITEMS, 0, 0};
  name = std::move(found->name);
  type = found->value.type;
  data = std::move(found->value.data);
  return {ERROR_SUCCESS, 0, 0};
}

ce::Reply Session::createEvent(std::u16string_view name, bool manualReset, bool initialState) {
  bool existed = false;
  auto event = board_.events().open(std::u16string(name), manualReset, initialState, existed);
  Reply added = add(std::move(event));
  // An existing event is still a success with an id of its own; the error field only tells the
  // client that it was there before. A failed add keeps its own error.
  if (added.value && existed) added.error = ERROR_ALREADY_EXISTS;
  return added;
}

ce::Reply Session::eventModify(ce::ObjectId id, DWORD function) {
  auto event = find<Event>(id);
  if (!event) return Reply::failure(ERROR_INVALID_HANDLE);
  return event->modify(function) ? Reply{TRUE, 0, 0} : Reply::failure(ERROR_INVALID_PARAMETER);
}

ce::Reply Session::waitEvent(ce::ObjectId id, DWORD milliseconds) {
  auto event = find<Event>(id);
  if (!event) return Reply::failure(ERROR_INVALID_HANDLE);
  // Waits without lock_, so the session's other threads can go on and end can get in to wake this
  // one.
  return {event->wait(milliseconds, waitsEnd_), 0, 0};
}

void Session::debugPrint(std::u16string_view line) {
  board_.debugLog().append(line);
}

}  // namespace board
