#include "client_port.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "board_dir.h"
#include "embedded_buffers.h"
#include "thread_state.h"

namespace ce {
namespace {

using wire::Op;

wire::Writer op(Op code) {
  wire::Writer writer;
  writer.u32(static_cast<uint32_t>(code));
  return writer;
}

std::string_view asBytes(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}

// Copies an answer's bytes back into a caller's buffer, writing only what changed: a request's input
// may live in memory the caller never meant to be written.
void copyBack(std::string_view bytes, void* target, size_t capacity) {
  size_t size = bytes.size() < capacity ? bytes.size() : capacity;
  if (size && std::memcmp(target, bytes.data(), size) != 0) std::memcpy(target, bytes.data(), size);
}

Reply readInformation(Reply reply, wire::Reader& rest, DEVMGR_DEVICE_INFORMATION& info) {
  std::string_view record = rest.bytes();
  if (reply.value && record.size() == sizeof info) std::memcpy(&info, record.data(), sizeof info);
  return reply;
}

// Which port a thread's connection belongs to: ports get serial numbers, since a new port may take the
// address of one that is gone.
std::atomic<uint64_t> nextSerial{1};

struct ThreadConnection {
  uint64_t owner = 0;
  int fd = -1;
  ~ThreadConnection() {
    if (fd >= 0) close(fd);
  }
};
thread_local ThreadConnection threadConnection_;

}  // namespace

int connectToBoard(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::shared_ptr<ClientPort> ClientPort::connect(const std::filesystem::path& directory) {
  const auto socket = boardSocketPath(directory);
  int fd = connectToBoard(socket);
  if (fd < 0) return nullptr;
  std::string answer;
  if (!wire::send(fd, op(Op::OpenSession).u32(static_cast<uint32_t>(getpid())).message()) ||
      !wire::receive(fd, answer)) {
    close(fd);
    return nullptr;
  }
  wire::Reader reader(answer);
  DWORD value = reader.u32();
  reader.u32();
  reader.u32();
  uint64_t token = reader.u64();
  if (!reader.done() || !value) {
    close(fd);
    return nullptr;
  }
  return std::shared_ptr<ClientPort>(new ClientPort(socket, fd, token));
}

ClientPort::ClientPort(std::filesystem::path socket, int sessionFd, uint64_t token)
    : socket_(std::move(socket)), sessionFd_(sessionFd), token_(token), serial_(nextSerial++) {}

ClientPort::~ClientPort() {
  close(sessionFd_);
}

int ClientPort::threadConnection() {
  ThreadConnection& connection = threadConnection_;
  if (connection.owner == serial_ && connection.fd >= 0) return connection.fd;
  if (connection.fd >= 0) close(connection.fd);
  connection.owner = serial_;
  connection.fd = connectToBoard(socket_);
  if (connection.fd < 0) return -1;
  std::string answer;
  if (!wire::send(connection.fd, op(Op::JoinSession).u64(token_).message()) || !wire::receive(connection.fd, answer) ||
      !wire::Reader(answer).u32()) {
    close(connection.fd);
    connection.fd = -1;
  }
  return connection.fd;
}

Reply ClientPort::exchange(const wire::Writer& request, std::string& answer, wire::Reader& rest, DWORD lostValue) {
  int fd = threadConnection();
  bool answered = false;
  if (fd >= 0) {
    // TerminateThread releases a thread blocked here by shutting its connection.
    InterruptScope interruptible([fd] { shutdown(fd, SHUT_RDWR); });
    answered = wire::send(fd, request.message()) && wire::receive(fd, answer, wire::kSpin);
  }
  checkpoint();
  if (!answered) {
    if (fd >= 0) {
      close(fd);
      threadConnection_.fd = -1;
    }
    return {lostValue, ERROR_DEV_NOT_EXIST, 0};
  }
  rest = wire::Reader(answer);
  Reply reply;
  reply.value = rest.u32();
  reply.error = rest.u32();
  reply.count = rest.u32();
  return rest.ok() ? reply : Reply{lostValue, ERROR_DEV_NOT_EXIST, 0};
}

Reply ClientPort::createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::CreateFile).text(name).u32(access).u32(share).u32(disposition).u32(flags), answer, rest);
}

Reply ClientPort::readFile(ObjectId file, void* buffer, DWORD count) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(Op::ReadFile).u32(file).u32(count), answer, rest);
  copyBack(rest.bytes(), buffer, count);
  return reply;
}

Reply ClientPort::writeFile(ObjectId file, const void* data, DWORD count) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::WriteFile).u32(file).bytes(asBytes(data, count)), answer, rest);
}

Reply ClientPort::setFilePointer(ObjectId file, LONG distance, DWORD method) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::SetFilePointer).u32(file).u32(static_cast<DWORD>(distance)).u32(method), answer, rest,
                  INVALID_SET_FILE_POINTER);
}

Reply ClientPort::deviceIoControl(ObjectId file, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  wire::Writer request = op(Op::DeviceIoControl).u32(file).u32(code).u32(inSize).u32(outSize);
  const EmbeddedBuffer* embedded = in ? findEmbeddedBuffer(code, inSize) : nullptr;
  BYTE* buffer = nullptr;
  if (embedded) {
    std::memcpy(&buffer, in, sizeof buffer);
    request.bytes(recordToWire(*embedded, in)).bytes(asBytes(buffer, carriedLength(*embedded, in)));
  } else {
    request.bytes(asBytes(in, in ? inSize : 0));
  }
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(request, answer, rest);
  if (embedded) {
    DWORD carried = carriedLength(*embedded, in);
    std::string_view wireRecord = rest.bytes();
    std::string_view data = rest.bytes();
    if (rest.ok() && wireRecord.size() == embedded->wireSize()) {
      recordFromWire(*embedded, wireRecord, in, buffer);
      if (buffer) copyBack(data, buffer, carried);
    }
  } else {
    std::string_view input = rest.bytes();
    if (in) copyBack(input, in, inSize);
  }
  std::string_view output = rest.bytes();
  if (out) copyBack(output, out, outSize);
  return reply;
}

Reply ClientPort::closeObject(ObjectId object) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::CloseObject).u32(object), answer, rest);
}

Reply ClientPort::activateDevice(std::u16string_view key, DWORD parameter) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::ActivateDevice).text(key).u32(parameter), answer, rest);
}

Reply ClientPort::deactivateDevice(DWORD device) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::DeactivateDevice).u32(device), answer, rest);
}

Reply ClientPort::getDeviceInformation(ObjectId file, DEVMGR_DEVICE_INFORMATION& info) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(Op::GetDeviceInformation).u32(file).u32(info.dwSize), answer, rest);
  return readInformation(reply, rest, info);
}

Reply ClientPort::findFirstDevice(DWORD searchType, const GUID& guid, DEVMGR_DEVICE_INFORMATION& info) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(Op::FindFirstDevice).u32(searchType).bytes(asBytes(&guid, sizeof guid)).u32(info.dwSize),
                         answer, rest);
  return readInformation(reply, rest, info);
}

Reply ClientPort::findNextDevice(ObjectId search, DEVMGR_DEVICE_INFORMATION& info) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(Op::FindNextDevice).u32(search).u32(info.dwSize), answer, rest);
  return readInformation(reply, rest, info);
}

Reply ClientPort::regOpenKey(ObjectId parent, std::u16string_view subKey, bool create) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::RegOpenKey).u32(parent).text(subKey).u32(create), answer, rest, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regCloseKey(ObjectId key) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::RegCloseKey).u32(key), answer, rest, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regQueryValue(ObjectId key, std::u16string_view name, DWORD& type, void* data, DWORD& size) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(Op::RegQueryValue).u32(key).text(name).u32(data ? size : 0).u32(data != nullptr), answer,
                         rest, ERROR_DEV_NOT_EXIST);
  type = rest.u32();
  size = rest.u32();
  std::string_view bytes = rest.bytes();
  if (data) copyBack(bytes, data, bytes.size());
  return reply;
}

Reply ClientPort::regSetValue(ObjectId key, std::u16string_view name, DWORD type, const void* data, DWORD size) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::RegSetValue).u32(key).text(name).u32(type).bytes(asBytes(data, data ? size : 0)), answer, rest,
                  ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regDeleteValue(ObjectId key, std::u16string_view name) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::RegDeleteValue).u32(key).text(name), answer, rest, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regDeleteKey(ObjectId key, std::u16string_view subKey) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::RegDeleteKey).u32(key).text(subKey), answer, rest, ERROR_DEV_NOT_EXIST);
}

Reply ClientPort::regEnumKey(ObjectId key, DWORD index, std::u16string& name) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(Op::RegEnumKey).u32(key).u32(index), answer, rest, ERROR_DEV_NOT_EXIST);
  name = rest.text();
  return reply;
}

Reply ClientPort::regEnumValue(ObjectId key, DWORD index, std::u16string& name, DWORD& type, std::string& data) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(Op::RegEnumValue).u32(key).u32(index), answer, rest, ERROR_DEV_NOT_EXIST);
  name = rest.text();
  type = rest.u32();
  data = rest.bytes();
  return reply;
}

Reply ClientPort::createEvent(std::u16string_view name, bool manualReset, bool initialState) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::CreateEvent).text(name).u32(manualReset).u32(initialState), answer, rest);
}

Reply ClientPort::eventModify(ObjectId event, DWORD function) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::EventModify).u32(event).u32(function), answer, rest);
}

Reply ClientPort::waitEvent(ObjectId event, DWORD milliseconds) {
  std::string answer;
  wire::Reader rest({});
  return exchange(op(Op::WaitEvent).u32(event).u32(milliseconds), answer, rest, WAIT_FAILED);
}

void ClientPort::debugPrint(std::u16string_view line) {
  std::string answer;
  wire::Reader rest({});
  exchange(op(Op::DebugPrint).text(line), answer, rest);
}

bool ClientPort::request(wire::Op code, std::string& text) {
  std::string answer;
  wire::Reader rest({});
  Reply reply = exchange(op(code), answer, rest);
  text = rest.bytes();
  return reply.value && rest.ok();
}

}  // namespace ce
