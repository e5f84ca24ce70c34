// What one process has of the board: its open files, events, searches and registry keys. Programs in
// other processes reach their session over the socket; a process that hosts the board uses one
// directly as its port. When the session ends, everything it held is closed (a CAN filter ends with
// its file).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "board_port.h"

namespace board {

class Board;
class Event;
class OpenFile;

class Session : public ce::BoardPort {
 public:
  Session(Board& board, DWORD processId);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Closes everything the session holds; later calls fail with ERROR_INVALID_HANDLE.
  void end();
  DWORD processId() const { return processId_; }
  // "pid 123: 2 files, 1 event" for the board's status.
  std::string describe() const;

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

  // A process may hold this many objects at once, in all its sessions (Board::holdObject); past it, opens
  // fail with ERROR_TOO_MANY_OPEN_FILES.
  static constexpr size_t kMaxObjects = 4096;

 private:
  struct Search {
    std::vector<DEVMGR_DEVICE_INFORMATION> found;
    size_t next = 0;
  };
  struct RegistryKey {
    std::u16string path;
  };
  using Object = std::variant<std::shared_ptr<OpenFile>, std::shared_ptr<Event>, std::shared_ptr<Search>,
                              std::shared_ptr<RegistryKey>>;

  ce::Reply add(Object object);
  template <class T>
  std::shared_ptr<T> find(ce::ObjectId id) const;
  // The path of a registry root or of a key this session opened; empty when it is neither.
  std::u16string keyPath(ce::ObjectId key) const;
  void close(Object& object);

  Board& board_;
  const DWORD processId_;
  mutable std::mutex lock_;
  std::map<ce::ObjectId, Object> objects_;
  bool ended_ = false;
  std::atomic<bool> waitsEnd_{false};  // from end(): the process's waits on events fail
};

}  // namespace board
