// The board as a client process sees it: requests over the board's socket, one connection per thread
// (so that a request blocked in one thread never holds up another), all joined to one session that
// stands for this process: when it ends, however it ends, the board closes what the process had open.
#pragma once

#include <filesystem>
#include <memory>

#include "board_clock.h"
#include "board_port.h"
#include "requests.h"
#include "wire.h"

namespace ce {

class ClientPort : public BoardPort, public clock::RemoteClock {
 public:
  // Null when no board answers on the socket of that directory, when it may not be trusted, or when it is
  // busy (every place taken, or this program's share); `why` then gets the one line that says which.
  static std::shared_ptr<ClientPort> connect(const std::filesystem::path& directory, std::string* why = nullptr);
  ~ClientPort() override;

  Reply createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
  Reply readFile(ObjectId file, void* buffer, DWORD count) override;
  Reply writeFile(ObjectId file, const void* data, DWORD count) override;
  Reply setFilePointer(ObjectId file, LONG distance, DWORD method) override;
  Reply deviceIoControl(ObjectId file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) override;
  Reply closeObject(ObjectId object) override;
  Reply activateDevice(std::u16string_view key, DWORD parameter) override;
  Reply deactivateDevice(DWORD device) override;
  Reply getDeviceInformation(ObjectId file, DEVMGR_DEVICE_INFORMATION& info) override;
  Reply findFirstDevice(DWORD searchType, const GUID& guid, DEVMGR_DEVICE_INFORMATION& info) override;
  Reply findNextDevice(ObjectId search, DEVMGR_DEVICE_INFORMATION& info) override;
  Reply regOpenKey(ObjectId parent, std::u16string_view subKey, bool create) override;
  Reply regCloseKey(ObjectId key) override;
  Reply regQueryValue(ObjectId key, std::u16string_view name, DWORD& type, void* data, DWORD& size) override;
  Reply regSetValue(ObjectId key, std::u16string_view name, DWORD type, const void* data, DWORD size) override;
  Reply regDeleteValue(ObjectId key, std::u16string_view name) override;
  Reply regDeleteKey(ObjectId key, std::u16string_view subKey) override;
  Reply regEnumKey(ObjectId key, DWORD index, std::u16string& name) override;
  Reply regEnumValue(ObjectId key, DWORD index, std::u16string& name, DWORD& type, std::string& data) override;
  Reply createEvent(std::u16string_view name, bool manualReset, bool initialState) override;
  Reply eventModify(ObjectId event, DWORD function) override;
  Reply waitEvent(ObjectId event, DWORD milliseconds) override;
  void debugPrint(std::u16string_view line) override;

  // For the tools: the board's status text; ending the board; applying .reg text to its registry whole or
  // not at all (the Reply's error says why not, `answer` where).
  bool boardStatus(std::string& text);
  bool stopBoard();
  Reply importRegistry(std::string_view text, wire::call::RegImport::Answer& answer);
  Reply canFault(const wire::call::Fault::Request& request, std::string& text);
  Reply canBusLoad(wire::call::BusLoad::Answer& answer);

  // Whether the board's clock is virtual; then this port is the process's clock (RemoteClock).
  bool virtualClock() const { return virtualClock_; }
  clock::TimePoint now() override;
  void park(uint64_t ticket, std::optional<clock::TimePoint> deadline) override;
  void wake(uint64_t ticket) override;
  void reserveThread() override;
  void lend() override;
  void takeBack() override;

 private:
  ClientPort(std::filesystem::path socket, int sessionFd, uint64_t token, bool virtualClock);
  // The answer to one request: the reply, then `rest` for the operation's own fields. A lost board
  // gives `lostValue` (what the call returns on failure) with ERROR_DEV_NOT_EXIST.
  Reply exchange(const wire::Writer& request, std::string& answer, wire::Reader& rest, DWORD lostValue = 0);
  // One request of requests.h and its answer's fields.
  template <typename Call>
  Reply call(const typename Call::Request& request, typename Call::Answer& answer, DWORD lostValue = 0);
  template <typename Call>
  Reply call(const typename Call::Request& request, DWORD lostValue = 0);
  template <typename Call>
  bool textRequest(std::string& text);
  // This thread's connection, or -1; `refusal` then gets ERROR_BUSY when the board said it was.
  int threadConnection(DWORD& refusal);

  const std::filesystem::path socket_;
  const int sessionFd_;
  const uint64_t token_;
  const uint64_t serial_;
  const bool virtualClock_;
};

// Closes the calling thread's connection to the board, if it has one: for a thread that will never call
// again (stopped by TerminateThread), so that the board knows it has gone.
void leaveBoard();

// A program's first step: when the board in its directory keeps virtual time (its marker file is there),
// connects and follows that clock from here on; the port lives as long as the process.
void followBoardClock();

// A connected socket to the board's request socket, or -1; only in a private directory, to a server of this
// user or root (posix::connectPrivate), else -1 with `problem` set.
int connectToBoard(const std::filesystem::path& socket, std::string* problem = nullptr);

}  // namespace ce
