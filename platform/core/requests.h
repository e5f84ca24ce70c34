// Every request of the board's protocol, described once: its operation code, the fields it sends and
// the fields its answer carries after the Reply. The client port encodes from these descriptions, the
// board decodes from them, and the fuzzer's seeds are made from them; a new request is a new entry in
// Op, a description here with its place in Calls, and its handler in the board.
//
// Field kinds and their encoding (wire.h): DWORD and LONG as u32, uint64_t as u64, Text as a UTF-16
// text, Bytes / std::string as a byte string, Pieces as the byte strings that remain up to the end.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "board_port.h"
#include "wire.h"

namespace ce::wire {

enum class Op : uint32_t {
  OpenSession = 1,  // pid -> session token; the connection then stands for the process's life
  JoinSession,      // token -> a further connection of that process, one per thread
  CreateFile,
  ReadFile,
  WriteFile,
  SetFilePointer,
  DeviceIoControl,
  CloseObject,
  ActivateDevice,
  DeactivateDevice,
  GetDeviceInformation,
  FindFirstDevice,
  FindNextDevice,
  RegOpenKey,
  RegCloseKey,
  RegQueryValue,
  RegSetValue,
  RegDeleteValue,
  RegDeleteKey,
  RegEnumKey,
  RegEnumValue,
  CreateEvent,
  EventModify,
  WaitEvent,
  DebugPrint,
  Status,     // text for `boardsim status`
  Shutdown,   // `boardsim stop`
  RegImport,  // `boardsim reg import`: .reg text applied whole or not at all
  Fault,      // `boardsim fault`: a fault on the CAN bus set, or the faults listed or cleared
  BusLoad,    // `boardsim busload`: the CAN bus's busy time and frame counts so far
  // A virtual clock's requests, from a client process's platform (board_clock.h).
  ClockPark,      // a kernel wait of the thread's: its token is given up until woken or the deadline
  ClockWake,      // wakes another thread's ClockPark of the same process
  ClockReserve,   // a token for a thread about to start, taken by its first connection
  ClockLend,      // the thread waits outside the board: its token is given up
  ClockTakeBack,  // and taken back
};

using Text = std::u16string;
using Bytes = std::string_view;  // in a request: the caller's memory, or the received message

// A run of byte strings to the message's end (at most N): a request whose input takes one form or another.
template <typename B, size_t N = 3>
struct Pieces {
  std::array<B, N> part{};
  size_t count = 0;
};

struct NoFields {
  static auto fields(auto&) { return std::tuple<>(); }
};

namespace call {

// The first message of a connection; the answer's Reply says whether the board took it.
struct OpenSession {
  static constexpr Op op = Op::OpenSession;
  struct Request {
    DWORD pid = 0;  // as the client says; the board takes the kernel's
    static auto fields(auto& r) { return std::tie(r.pid); }
  };
  // A greeting refused with ERROR_BUSY says which bound it met; its Reply's count, how many connections
  // are open against that bound.
  enum Busy : DWORD { notBusy, boardFull, processFull };
  struct Answer {
    uint64_t token = 0;  // for the process's further connections
    DWORD busy = notBusy;
    // With a virtual clock, its time in nanoseconds; every answer then comes after a message with the
    // time, so that a thread always knows the time it runs at.
    DWORD virtualClock = FALSE;
    uint64_t now = 0;
    static auto fields(auto& a) { return std::tie(a.token, a.busy, a.virtualClock, a.now); }
  };
};
struct JoinSession {
  static constexpr Op op = Op::JoinSession;
  struct Request {
    uint64_t token = 0;
    // With a virtual clock: the thread takes part (its process follows the clock), so its token is held
    // while it runs; else only while the board serves one of its requests.
    DWORD takesPart = FALSE;
    static auto fields(auto& r) { return std::tie(r.token, r.takesPart); }
  };
  using Answer = OpenSession::Answer;
};

struct CreateFile {
  static constexpr Op op = Op::CreateFile;
  struct Request {
    Text name;
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
    static auto fields(auto& r) { return std::tie(r.name, r.access, r.share, r.disposition, r.flags); }
  };
  using Answer = NoFields;
};
struct ReadFile {
  static constexpr Op op = Op::ReadFile;
  struct Request {
    DWORD file = 0, count = 0;
    static auto fields(auto& r) { return std::tie(r.file, r.count); }
  };
  struct Answer {
    std::string data;
    static auto fields(auto& a) { return std::tie(a.data); }
  };
};
struct WriteFile {
  static constexpr Op op = Op::WriteFile;
  struct Request {
    DWORD file = 0;
    Bytes data;
    static auto fields(auto& r) { return std::tie(r.file, r.data); }
  };
  using Answer = NoFields;
};
struct SetFilePointer {
  static constexpr Op op = Op::SetFilePointer;
  struct Request {
    DWORD file = 0;
    LONG distance = 0;
    DWORD method = 0;
    static auto fields(auto& r) { return std::tie(r.file, r.distance, r.method); }
  };
  using Answer = NoFields;
};
// The input is the record itself, or, for a record with an embedded pointer (embedded_buffers.h), its
// 32-bit form and the buffer it points to. The driver's outputs come back the same way, then the output.
// The code alone decides which (ce::admitFromClient): a record with a pointer travels in no other form.
struct DeviceIoControl {
  static constexpr Op op = Op::DeviceIoControl;
  struct Request {
    DWORD file = 0, code = 0, inSize = 0, outSize = 0;
    Pieces<Bytes, 2> input;
    static auto fields(auto& r) { return std::tie(r.file, r.code, r.inSize, r.outSize, r.input); }
  };
  struct Answer {
    Pieces<std::string, 3> pieces;  // the input as it came, then the output
    static auto fields(auto& a) { return std::tie(a.pieces); }
  };
};
struct CloseObject {
  static constexpr Op op = Op::CloseObject;
  struct Request {
    DWORD object = 0;
    static auto fields(auto& r) { return std::tie(r.object); }
  };
  using Answer = NoFields;
};

struct ActivateDevice {
  static constexpr Op op = Op::ActivateDevice;
  struct Request {
    Text key;
    DWORD parameter = 0;
    static auto fields(auto& r) { return std::tie(r.key, r.parameter); }
  };
  using Answer = NoFields;
};
struct DeactivateDevice {
  static constexpr Op op = Op::DeactivateDevice;
  struct Request {
    DWORD device = 0;
    static auto fields(auto& r) { return std::tie(r.device); }
  };
  using Answer = NoFields;
};
// DEVMGR_DEVICE_INFORMATION travels as its bytes, and only to a caller whose record has its size.
struct DeviceInformation {
  std::string record;
  static auto fields(auto& a) { return std::tie(a.record); }
};
struct GetDeviceInformation {
  static constexpr Op op = Op::GetDeviceInformation;
  struct Request {
    DWORD file = 0, size = 0;
    static auto fields(auto& r) { return std::tie(r.file, r.size); }
  };
  using Answer = DeviceInformation;
};
struct FindFirstDevice {
  static constexpr Op op = Op::FindFirstDevice;
  struct Request {
    DWORD searchType = 0;
    Bytes guid;
    DWORD size = 0;
    static auto fields(auto& r) { return std::tie(r.searchType, r.guid, r.size); }
  };
  using Answer = DeviceInformation;
};
struct FindNextDevice {
  static constexpr Op op = Op::FindNextDevice;
  struct Request {
    DWORD search = 0, size = 0;
    static auto fields(auto& r) { return std::tie(r.search, r.size); }
  };
  using Answer = DeviceInformation;
};

struct RegOpenKey {
  static constexpr Op op = Op::RegOpenKey;
  struct Request {
    DWORD parent = 0;
    Text subKey;
    DWORD create = 0;
    static auto fields(auto& r) { return std::tie(r.parent, r.subKey, r.create); }
  };
  using Answer = NoFields;
};
struct RegCloseKey {
  static constexpr Op op = Op::RegCloseKey;
  struct Request {
    DWORD key = 0;
    static auto fields(auto& r) { return std::tie(r.key); }
  };
  using Answer = NoFields;
};
struct RegQueryValue {
  static constexpr Op op = Op::RegQueryValue;
  struct Request {
    DWORD key = 0;
    Text name;
    DWORD capacity = 0, wantData = 0;
    static auto fields(auto& r) { return std::tie(r.key, r.name, r.capacity, r.wantData); }
  };
  struct Answer {
    DWORD type = REG_NONE, size = 0;
    std::string data;
    static auto fields(auto& a) { return std::tie(a.type, a.size, a.data); }
  };
};
struct RegSetValue {
  static constexpr Op op = Op::RegSetValue;
  struct Request {
    DWORD key = 0;
    Text name;
    DWORD type = 0;
    Bytes data;
    static auto fields(auto& r) { return std::tie(r.key, r.name, r.type, r.data); }
  };
  using Answer = NoFields;
};
struct RegDeleteValue {
  static constexpr Op op = Op::RegDeleteValue;
  struct Request {
    DWORD key = 0;
    Text name;
    static auto fields(auto& r) { return std::tie(r.key, r.name); }
  };
  using Answer = NoFields;
};
struct RegDeleteKey {
  static constexpr Op op = Op::RegDeleteKey;
  struct Request {
    DWORD key = 0;
    Text subKey;
    static auto fields(auto& r) { return std::tie(r.key, r.subKey); }
  };
  using Answer = NoFields;
};
struct RegEnumKey {
  static constexpr Op op = Op::RegEnumKey;
  struct Request {
    DWORD key = 0, index = 0;
    static auto fields(auto& r) { return std::tie(r.key, r.index); }
  };
  struct Answer {
    Text name;
    static auto fields(auto& a) { return std::tie(a.name); }
  };
};
struct RegEnumValue {
  static constexpr Op op = Op::RegEnumValue;
  using Request = RegEnumKey::Request;
  struct Answer {
    Text name;
    DWORD type = REG_NONE;
    std::string data;
    static auto fields(auto& a) { return std::tie(a.name, a.type, a.data); }
  };
};

struct CreateEvent {
  static constexpr Op op = Op::CreateEvent;
  struct Request {
    Text name;
    DWORD manualReset = 0, initialState = 0;
    static auto fields(auto& r) { return std::tie(r.name, r.manualReset, r.initialState); }
  };
  using Answer = NoFields;
};
struct EventModify {
  static constexpr Op op = Op::EventModify;
  struct Request {
    DWORD event = 0, function = 0;
    static auto fields(auto& r) { return std::tie(r.event, r.function); }
  };
  using Answer = NoFields;
};
struct WaitEvent {
  static constexpr Op op = Op::WaitEvent;
  struct Request {
    DWORD event = 0, milliseconds = 0;
    static auto fields(auto& r) { return std::tie(r.event, r.milliseconds); }
  };
  using Answer = NoFields;
};
struct DebugPrint {
  static constexpr Op op = Op::DebugPrint;
  struct Request {
    Text line;
    static auto fields(auto& r) { return std::tie(r.line); }
  };
  using Answer = NoFields;
};

// The tools' own requests, answered with text.
struct TextAnswer {
  std::string text;
  static auto fields(auto& a) { return std::tie(a.text); }
};
struct Status {
  static constexpr Op op = Op::Status;
  using Request = NoFields;
  using Answer = TextAnswer;
};
struct Shutdown {
  static constexpr Op op = Op::Shutdown;
  using Request = NoFields;
  using Answer = TextAnswer;
};

// The answer's Reply says whether it was applied; when not, the line of the text's first error (0 when
// the error is not of one line) and what it is.
struct RegImport {
  static constexpr Op op = Op::RegImport;
  struct Request {
    Bytes text;
    static auto fields(auto& r) { return std::tie(r.text); }
  };
  struct Answer {
    DWORD line = 0;
    std::string message;
    static auto fields(auto& a) { return std::tie(a.line, a.message); }
  };
};

// The answer's Reply says whether it was done; the text is what to print, or why it was not done.
struct Fault {
  static constexpr Op op = Op::Fault;
  enum Verb : DWORD { unplug = 1, plug, corrupt, list, clear, dominant, drift };
  static constexpr DWORD kDefaultBit = ~DWORD{0};
  struct Request {
    DWORD verb = 0;
    Bytes station;            // unplug, plug, corrupt, drift: as boardsim status names it; corrupt: empty for any
    DWORD count = 0;          // corrupt: how many frames, or every how many; dominant: milliseconds;
                              // drift: parts per million, a signed 32-bit value
    DWORD every = 0;          // corrupt: 1 for --every
    DWORD bit = kDefaultBit;  // corrupt: the bit to flip
    static auto fields(auto& r) { return std::tie(r.verb, r.station, r.count, r.every, r.bit); }
  };
  using Answer = TextAnswer;
};

// The counts since the bus began, from which `boardsim busload` works out each interval's.
struct BusLoad {
  static constexpr Op op = Op::BusLoad;
  using Request = NoFields;
  struct Answer {
    uint64_t now = 0;     // the board's nanoseconds
    uint64_t busy = 0;    // nanoseconds the wire was busy (busy_time.h)
    uint64_t frames = 0;  // sent
    uint64_t errorFrames = 0;
    static auto fields(auto& a) { return std::tie(a.now, a.busy, a.frames, a.errorFrames); }
  };
};

struct ClockPark {
  static constexpr Op op = Op::ClockPark;
  static constexpr uint64_t kNoDeadline = ~uint64_t{0};
  struct Request {
    uint64_t ticket = 0, deadline = kNoDeadline;  // the board's nanoseconds
    static auto fields(auto& r) { return std::tie(r.ticket, r.deadline); }
  };
  using Answer = NoFields;
};
struct ClockWake {
  static constexpr Op op = Op::ClockWake;
  struct Request {
    uint64_t ticket = 0;
    static auto fields(auto& r) { return std::tie(r.ticket); }
  };
  using Answer = NoFields;
};
struct ClockReserve {
  static constexpr Op op = Op::ClockReserve;
  using Request = NoFields;
  using Answer = NoFields;
};
struct ClockLend {
  static constexpr Op op = Op::ClockLend;
  using Request = NoFields;
  using Answer = NoFields;
};
struct ClockTakeBack {
  static constexpr Op op = Op::ClockTakeBack;
  using Request = NoFields;
  using Answer = NoFields;
};

// The requests a session answers, after its connection's first message (OpenSession or JoinSession).
using Calls = std::tuple<CreateFile, ReadFile, WriteFile, SetFilePointer, DeviceIoControl, CloseObject, ActivateDevice,
                         DeactivateDevice, GetDeviceInformation, FindFirstDevice, FindNextDevice, RegOpenKey,
                         RegCloseKey, RegQueryValue, RegSetValue, RegDeleteValue, RegDeleteKey, RegEnumKey,
                         RegEnumValue, CreateEvent, EventModify, WaitEvent, DebugPrint, Status, Shutdown, RegImport,
                         Fault, BusLoad, ClockPark, ClockWake, ClockReserve, ClockLend, ClockTakeBack>;

}  // namespace call

// Encoding and decoding of the fields, in the order a description gives them.
inline void put(Writer& out, DWORD value) {
  out.u32(value);
}
inline void put(Writer& out, LONG value) {
  out.u32(static_cast<uint32_t>(value));
}
inline void put(Writer& out, uint64_t value) {
  out.u64(value);
}
inline void put(Writer& out, std::string_view value) {
  out.bytes(value);
}
inline void put(Writer& out, const Text& value) {
  out.text(value);
}
template <typename B, size_t N>
void put(Writer& out, const Pieces<B, N>& pieces) {
  for (size_t i = 0; i < pieces.count; ++i) out.bytes(pieces.part[i]);
}

inline void take(Reader& in, DWORD& value) {
  value = in.u32();
}
inline void take(Reader& in, LONG& value) {
  value = static_cast<LONG>(in.u32());
}
inline void take(Reader& in, uint64_t& value) {
  value = in.u64();
}
inline void take(Reader& in, std::string_view& value) {
  value = in.bytes();
}
inline void take(Reader& in, std::string& value) {
  value = in.bytes();
}
inline void take(Reader& in, Text& value) {
  value = in.text();
}
template <typename B, size_t N>
void take(Reader& in, Pieces<B, N>& pieces) {
  for (pieces.count = 0; in.ok() && !in.done() && pieces.count < N;) pieces.part[pieces.count++] = B(in.bytes());
}

template <typename Record>
void putFields(Writer& out, const Record& record) {
  std::apply([&out](const auto&... field) { (put(out, field), ...); }, Record::fields(record));
}
template <typename Record>
void takeFields(Reader& in, Record& record) {
  std::apply([&in](auto&... field) { (take(in, field), ...); }, Record::fields(record));
}

// A request: the operation code, then its fields.
template <typename Call>
Writer request(const typename Call::Request& fields) {
  Writer out;
  out.u32(static_cast<uint32_t>(Call::op));
  putFields(out, fields);
  return out;
}

// An answer: the call's Reply, then the fields of its description.
template <typename Answer>
Writer answer(const Reply& reply, const Answer& fields) {
  Writer out;
  out.u32(reply.value).u32(reply.error).u32(reply.count);
  putFields(out, fields);
  return out;
}
inline Reply takeReply(Reader& in) {
  Reply reply;
  reply.value = in.u32();
  reply.error = in.u32();
  reply.count = in.u32();
  return reply;
}

}  // namespace ce::wire
