/*
 * Carries the board calls of a client process as requests and answers over the board's socket.
 * Connecting opens a session connection and yields a token; each thread then opens its own
 * connection on first use and joins the session with that token. The operations fill a request,
 * pass it through exchange, and hand the answer's fields back to the caller. When no answer comes,
 * the thread's connection is dropped and its next call opens a new one. On a board with virtual
 * time the answers also bring the time, which can serve as the process's clock.
 */
#include "client_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "board_clock.h"
#include "board_dir.h"
#include "embedded_buffers.h"
#include "private_socket.h"
#include "stage_trace.h"
#include "thread_state.h"

namespace ce {
namespace {

std::string_view asBytes(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}

// Copies an answer's bytes back into a caller's buffer, writing only what changed: a request's input
// may live in memory the caller never meant to be written.
void copyBack(std::string_view bytes, void* target, size_t capacity) {
  // The smaller size wins: an answer of 10 bytes for a buffer of 4 copies 4. An empty answer
  // touches neither pointer, so target may then be null.
  size_t size = bytes.size() < capacity ? bytes.size() : capacity;
  if (size && std::memcmp(target, bytes.data(), size) != 0) std::memcpy(target, bytes.data(), size);
}

// info is filled only when the call succeeded and the record has exactly the structure's size;
// otherwise the caller's copy stays as it was.
Reply readInformation(Reply reply, const wire::call::DeviceInformation& answer, DEVMGR_DEVICE_INFORMATION& info) {
  if (reply.value && answer.record.size() == sizeof info) std::memcpy(&info, answer.record.data(), sizeof info);
  return reply;
}

// Which port a thread's connection belongs to: ports get serial numbers, since a new port may take the
// address of one that is gone.
std::atomic<uint64_t> nextSerial{1};

// The initial owner 0 matches no port, since serials start at 1. The destructor closes the
// connection when its thread ends.
struct ThreadConnection {
  uint64_t owner = 0;
  int fd = -1;
  ~ThreadConnection() {
    if (fd >= 0) close(fd);
  }
};
thread_local ThreadConnection threadConnection_;
// With a virtual clock, the time of this thread's last answer: the clock cannot move while the thread runs.
thread_local clock::TimePoint threadNow_{};

clock::TimePoint fromWire(uint64_t nanoseconds) {
  return clock::TimePoint(clock::Clock::duration(static_cast<int64_t>(nanoseconds)));
}

// The port whose clock the process follows, null until followBoardClock sets it. It owns nothing,
// so the port must stay alive while this points to it.
std::atomic<ClientPort*> followed{nullptr};

using Greeting = wire::call::OpenSession;

// The board's answer to a greeting; a failed Reply when it gave none. A board that refuses at once may
// have closed before the greeting got there: its answer is still there to read.
Reply greet(int fd, const std::string& hello, Greeting::Answer& answer) {
  (void)wire::send(fd, hello);
  std::string body;
  if (!wire::receive(fd, body)) return Reply::failure(ERROR_DEV_NOT_EXIST);
  wire::Reader reader(body);
  const Reply reply = wire::takeReply(reader);
  wire::takeFields(reader, answer);
  return reader.done() ? reply : Reply::failure(ERROR_DEV_NOT_EXIST);
}

// The number comes from the refusing reply's count: 8 with processFull reads "board busy: this
// program has 8 connections open to it; close some and try again".
std::string whyBusy(const Greeting::Answer& answer, DWORD open) {
  const std::string count = std::to_string(open);
  if (answer.busy == Greeting::processFull)
    return "board busy: this program has " + count + " connections open to it; close some and try again";
  return "board busy: it has " + count + " connections open; try again";
}

}  // namespace

int connectToBoard(const std::filesystem::path& socket, std::string* problem) {
  std::string refused;
  const int fd = posix::connectPrivate(socket, SOCK_STREAM, refused);
  if (problem) *problem = std::move(refused);
  return fd;
}

std::shared_ptr<ClientPort> ClientPort::connect(const std::filesystem::path& directory, std::string* why) {
  const auto socket = boardFiles(directory).requests;
  std::string refused;
  int fd = connectToBoard(socket, &refused);
  if (fd < 0) {
    // With no refusal text the connect failed for a plainer reason, so whyNoBoard inspects the
    // directory to find one.
    if (why) *why = refused.empty() ? whyNoBoard(directory) : refused;
    return nullptr;
  }
  Greeting::Answer greeting;
  const Reply reply = greet(fd, wire::request<Greeting>({static_cast<DWORD>(getpid())}).message(), greeting);
  if (!reply.value) {
    close(fd);
    if (why) *why = reply.error == ERROR_BUSY ? whyBusy(greeting, reply.count) : whyNoBoard(directory);
    return nullptr;
  }
  // The constructor is private, so make_shared cannot reach it. The port takes over fd and closes
  // it in its destructor.
  return std::shared_ptr<ClientPort>(new ClientPort(socket, fd, greeting.token, greeting.virtualClock));
}

ClientPort::ClientPort(std::filesystem::path socket, int sessionFd, uint64_t token, bool virtualClock)
    : socket_(std::move(socket)),
      sessionFd_(sessionFd),
      token_(token),
      serial_(nextSerial++),
      virtualClock_(virtualClock) {}

// Ends the session only. A thread's connection is closed by that thread: in threadConnection when
// it next uses another port, in leaveBoard, or at thread exit.
ClientPort::~ClientPort() {
  close(sessionFd_);
}

// Reuses the thread's open connection when it belongs to this port, else closes it and joins the
// session anew. refusal is written only for ERROR_BUSY, so the caller presets the error it wants
// for other failures.
int ClientPort::threadConnection(DWORD& refusal) {
  ThreadConnection& connection = threadConnection_;
  if (connection.owner == serial_ && connection.fd >= 0) return connection.fd;
  if (connection.fd >= 0) close(connection.fd);
  connection.owner = serial_;
  connection.fd = connectToBoard(socket_);
  if (connection.fd < 0) return -1;
  Greeting::Answer joined;
  // Taking part in the clock is declared once, on joining. A connection opened before
  // followBoardClock stored the port keeps its 0 until it is replaced.
  const DWORD takesPart = followed.load(std::memory_order_acquire) == this;
  const Reply reply =
      greet(connection.fd, wire::request<wire::call::JoinSession>({token_, takesPart}).message(), joined);
  // The joining answer carries the time, so now() has a value before the thread's first request.
  threadNow_ = fromWire(joined.now);
  if (!reply.value) {
    if (reply.error == ERROR_BUSY) refusal = ERROR_BUSY;
    close(connection.fd);
    connection.fd = -1;
  }
  return connection.fd;
}

// Each thread waits on its own connection, so no lock is needed. A request without an answer is
// not sent again, as the board may already have carried it out; rest then stays as the caller made
// it.
Reply ClientPort::exchange(const wire::Writer& request, std::string& answer, wire::Reader& rest, DWORD lostValue) {
  DWORD refusal = ERROR_DEV_NOT_EXIST;
  int fd = threadConnection(refusal);
  bool answered = false;
  if (fd >= 0) {
    // TerminateThread releases a thread blocked here by shutting its connection.
    InterruptScope interruptible([fd] { shutdown(fd, SHUT_RDWR); });
    stages::mark(stages::Step::clientSend);
    // In virtual time the answer comes after a chain of hand-overs: watching would only take their CPU.
    answered = wire::send(fd, request.message()) &&
               wire::receive(fd, answer, virtualClock_ ? std::chrono::microseconds{} : wire::kSpin);
    // Here the answer is two messages: the first holds just the time, the second the reply. Both
    // must be taken off the socket, or the second would be read as the answer to the next request.
    if (answered && virtualClock_) {
      wire::Reader time(answer);
      threadNow_ = fromWire(time.u64());
      answered = time.done() && wire::receive(fd, answer);
    }
    stages::mark(stages::Step::clientReceived);
  }
  checkpoint();
  if (!answered) {
    // A late answer on this connection could be taken for that of the next request, so it is
    // closed; threadConnection then opens a fresh one.
    if (fd >= 0) {
      close(fd);
      threadConnection_.fd = -1;
    }
    // A registry call gives its error as its value.
    if (lostValue == ERROR_DEV_NOT_EXIST) lostValue = refusal;
    // A busy board thus gives regCloseKey {ERROR_BUSY, ERROR_BUSY, 0}, but readFile {0,
    // ERROR_BUSY, 0}.
    return {lostValue, refusal, 0};
  }
  rest = wire::Reader(answer);
  Reply reply = wire::takeReply(rest);
  return rest.ok() ? reply : Reply{lostValue, ERROR_DEV_NOT_EXIST, 0};
}

template <typename Call>
Reply ClientPort::call(const typename Call::Request& request, typename Call::Answer& answer, DWORD lostValue) {
  std::string body;
  // Starts on an empty body, which is what takeFields reads from when exchange gets no answer.
  wire::Reader rest({});
  Reply reply = exchange(wire::request<Call>(request), body, rest, lostValue);
  wire::takeFields(rest, answer);
  return reply;
}

template <typename Call>
Reply ClientPort::call(const typename Call::Request& request, DWORD lostValue) {
  typename Call::Answer ignored;
  return call<Call>(request, ignored, lostValue);
}

Reply ClientPort::createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return call<wire::call::CreateFile>({wire::Text(name), access, share, disposition, flags});
}

Reply ClientPort::readFile(ObjectId file, void* buffer, DWORD count) {
  wire::call::ReadFile::Answer answer;
  Reply reply = call<wire::call::ReadFile>({file, count}, answer);
  // count bounds the copy, so an answer longer than asked for cannot run past the buffer.
  copyBack(answer.data, buffer, count);
  return reply;
}

Reply ClientPort::writeFile(ObjectId file, const void* data, DWORD count) {
  // Past what one request carries the board would close the connection, and the call would read as a
  // board that has gone.
  if (count > wire::kMaxTransfer) return Reply::failure(ERROR_INVALID_PARAMETER);
  return call<wire::call::WriteFile>({file, asBytes(data, count)});
}

Reply ClientPort::setFilePointer(ObjectId file, LONG distance, DWORD method) {
  // Position 0 is a valid result, so the default lost value of 0 would look like success.
  return call<wire::call::SetFilePointer>({file, distance, method}, INVALID_SET_FILE_POINTER);
}

// For the codes that findEmbeddedBuffer knows, the in record holds a pointer. That means nothing
// in the board's process, so the bytes it points to travel as a second piece beside the record,
// and both are copied back afterwards.
Reply ClientPort::deviceIoControl(ObjectId file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  wire::call::DeviceIoControl::Request request{file, code, inSize, outSize, {}};
  const EmbeddedBuffer* embedded = in ? findEmbeddedBuffer(code, inSize) : nullptr;
  BYTE* buffer = nullptr;
  std::string wireRecord;
  if (embedded) {
    // The pointer lies at the start of the record; memcpy reads it whatever the alignment of in.
    std::memcpy(&buffer, in, sizeof buffer);
    wireRecord = recordToWire(*embedded, in);
    request.inSize = static_cast<DWORD>(embedded->wireSize());
    request.input = {{wireRecord, asBytes(buffer, carriedLength(*embedded, in))}, 2};
  } else {
    request.input = {{asBytes(in, in ? inSize : 0)}, 1};
  }
  wire::call::DeviceIoControl::Answer answer;
  Reply reply = call<wire::call::DeviceIoControl>(request, answer);
  const auto& pieces = answer.pieces;
  if (embedded) {
    // Taken before recordFromWire gets to write to in, because carriedLength works from that same
    // record.
    DWORD carried = carriedLength(*embedded, in);
    // Three pieces are expected: the record, the bytes pointed to and the out data. With another
    // count, or a record of the wrong size, in and the buffer stay untouched.
    if (pieces.count == 3 && pieces.part[0].size() == embedded->wireSize()) {
      recordFromWire(*embedded, pieces.part[0], in, buffer);
      if (buffer) copyBack(pieces.part[1], buffer, carried);
    }
  } else if (in && pieces.count == 2) {
    copyBack(pieces.part[0], in, inSize);
  }
  // The out data is the last piece: part[2] beside an embedded buffer, part[1] beside a plain in
  // buffer.
  if (out && pieces.count > 0) copyBack(pieces.part[pieces.count - 1], out, outSize);
  return reply;
}

Reply ClientPort::closeObject(ObjectId object) {
  return call<wire::call::CloseObject>({object});
}

Reply ClientPort::activateDevice(std::u16string_view key, DWORD parameter) {
  return call<wire::call::ActivateDevice>({wire::Text(key), parameter});
}

Reply ClientPort::deactivateDevice(DWORD device) {
  return call<wire::call::DeactivateDevice>({device});
}

Reply ClientPort::getDeviceInformation(ObjectId file, DEVMGR_DEVICE_INFORMATION& info) {
  wire::call::DeviceInformation answer;
  // readInformation takes answer by reference and reads it in its body, after the call has filled
  // it, so the order in which the arguments are evaluated does not matter.
  return readInformation(call<wire::call::GetDeviceInformation>({file, info.dwSize}, answer), answer, info);
}

Reply ClientPort::findFirstDevice(DWORD searchType, const GUID& guid, DEVMGR_DEVICE_INFORMATION& info) {
  wire::call::DeviceInformation answer;
  Reply reply = call<wire::call::FindFirstDevice>({searchType, asBytes(&guid, sizeof guid), info.dwSize}, answer);
  return readInformation(reply, answer, info);
}

Reply ClientPort::findNextDevice(ObjectId search, DEVMGR_DEVICE_INFORMATION& info) {
  wire::call::DeviceInformation answer;
  return readInformation(call<wire::call::FindNextDevice>({search, info.dwSize}, answer), answer, info);
}

Reply ClientPort::regOpenKey(ObjectId parent, std::u16string_view subKey, bool create) {
  // A registry value of 0 is ERROR_SUCCESS, so the registry calls must each name an error code as
  // their lost value.
  return call<wire::call::RegOpenKey>({parent, wire::Text(subKey), create}, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regCloseKey(ObjectId key) {
  return call<wire::call::RegCloseKey>({key}, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regQueryValue(ObjectId key, std::u16string_view name, DWORD& type, void* data, DWORD& size) {
  wire::call::RegQueryValue::Answer answer;
  // The flag tells a query for the size (null data) from a buffer of size 0, as both send 0 for
  // the size.
  Reply reply = call<wire::call::RegQueryValue>({key, wire::Text(name), data ? size : 0, data != nullptr}, answer,
                                                ERROR_DEV_NOT_EXIST);
  type = answer.type;
  size = answer.size;
  if (data) copyBack(answer.data, data, answer.data.size());
  return reply;
}

Reply ClientPort::regSetValue(ObjectId key, std::u16string_view name, DWORD type, const void* data, DWORD size) {
  // Null data is sent as no bytes, whatever size says.
  return call<wire::call::RegSetValue>({key, wire::Text(name), type, asBytes(data, data ? size : 0)},
                                       ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regDeleteValue(ObjectId key, std::u16string_view name) {
  return call<wire::call::RegDeleteValue>({key, wire::Text(name)}, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regDeleteKey(ObjectId key, std::u16string_view subKey) {
  return call<wire::call::RegDeleteKey>({key, wire::Text(subKey)}, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regEnumKey(ObjectId key, DWORD index, std::u16string& name) {
  wire::call::RegEnumKey::Answer answer;
  Reply reply = call<wire::call::RegEnumKey>({key, index}, answer, ERROR_DEV_NOT_EXIST);
  // Replaced on failure too: callers must look at the reply before using the name.
  name = std::move(answer.name);
  return reply;
}

Reply ClientPort::regEnumValue(ObjectId key, DWORD index, std::u16string& name, DWORD& type, std::string& data) {
  wire::call::RegEnumValue::Answer answer;
  Reply reply = call<wire::call::RegEnumValue>({key, index}, answer, ERROR_DEV_NOT_EXIST);
  name = std::move(answer.name);
  type = answer.type;
  data = std::move(answer.data);
  return reply;
}

Reply ClientPort::createEvent(std::u16string_view name, bool manualReset, bool initialState) {
  return call<wire::call::CreateEvent>({wire::Text(name), manualReset, initialState});
}

Reply ClientPort::eventModify(ObjectId event, DWORD function) {
  return call<wire::call::EventModify>({event, function});
}

Reply ClientPort::waitEvent(ObjectId event, DWORD milliseconds) {
  // The default 0 would read as WAIT_OBJECT_0, a signalled event, when the board is lost.
  return call<wire::call::WaitEvent>({event, milliseconds}, WAIT_FAILED);
}

// Waits for the board's answer but drops the reply, so a line for a lost board vanishes without an
// error.
void ClientPort::debugPrint(std::u16string_view line) {
  call<wire::call::DebugPrint>({wire::Text(line)});
}

template <typename Call>
bool ClientPort::textRequest(std::string& text) {
  wire::call::TextAnswer answer;
  std::string body;
  wire::Reader rest({});
  // Goes to exchange directly, not through call, because rest is needed afterwards: the result is
  // true only when the text could be read as well.
  Reply reply = exchange(wire::request<Call>({}), body, rest);
  wire::takeFields(rest, answer);
  text = std::move(answer.text);
  return reply.value && rest.ok();
}

bool ClientPort::boardStatus(std::string& text) {
  return textRequest<wire::call::Status>(text);
}

Reply ClientPort::importRegistry(std::string_view text, wire::call::RegImport::Answer& answer) {
  return call<wire::call::RegImport>({text}, answer);
}

Reply ClientPort::canFault(const wire::call::Fault::Request& request, std::string& text) {
  wire::call::TextAnswer answer;
  const Reply reply = call<wire::call::Fault>(request, answer);
  text = std::move(answer.text);
  return reply;
}

Reply ClientPort::canBusLoad(wire::call::BusLoad::Answer& answer) {
  return call<wire::call::BusLoad>({}, answer);
}

bool ClientPort::stopBoard() {
  std::string ignored;
  return textRequest<wire::call::Shutdown>(ignored);
}

// Sends no request while the thread has its connection: the time is that of its last answer.
// Without one, joining fetches it.
clock::TimePoint ClientPort::now() {
  DWORD refusal = 0;
  (void)threadConnection(refusal);
  return threadNow_;
}

void ClientPort::park(uint64_t ticket, std::optional<clock::TimePoint> deadline) {
  wire::call::ClockPark::Request request{ticket};
  // Ticks since the clock's epoch, the same form that fromWire turns back into a time point.
  if (deadline) request.deadline = static_cast<uint64_t>(deadline->time_since_epoch().count());
  call<wire::call::ClockPark>(request);
}

// Like the other clock calls here, this drops the reply: the interface returns nothing, so a lost
// board goes unreported.
void ClientPort::wake(uint64_t ticket) {
  call<wire::call::ClockWake>({ticket});
}

void ClientPort::reserveThread() {
  call<wire::call::ClockReserve>({});
}

void ClientPort::lend() {
  call<wire::call::ClockLend>({});
}

void ClientPort::takeBack() {
  call<wire::call::ClockTakeBack>({});
}

void leaveBoard() {
  ThreadConnection& connection = threadConnection_;
  if (connection.fd >= 0) close(connection.fd);
  // Keeps the destructor from closing the number again, which another file might have by then. A
  // later call would simply connect anew.
  connection.fd = -1;
}

void followBoardClock() {
  std::error_code failed;
  // Checked before port() is called, so a program on a real-time board does not connect here or
  // print that no board answers.
  if (!std::filesystem::exists(boardFiles(boardDirectory()).clockMarker, failed)) return;
  // The cast gives null for an in-process port, which is no ClientPort; such a process does not
  // follow a remote clock.
  auto client = std::dynamic_pointer_cast<ClientPort>(port());
  if (!client || !client->virtualClock()) return;
  if (const auto cpu = virtualBoardCpu(boardDirectory())) clock::keepToCpu(*cpu);
  // Stored last, once the thread keeps to the board's CPU. The release pairs with the acquire
  // loads in threadConnection and remoteClock.
  followed.store(client.get(), std::memory_order_release);
}

}  // namespace ce

namespace ce::clock {

// Null while no board's clock is followed; the conversion to the base class keeps null as null.
RemoteClock* remoteClock() {
  return followed.load(std::memory_order_acquire);
}

}  // namespace ce::clock
