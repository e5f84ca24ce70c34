/*
 * Turns one request message into its answer message. answerRequest reads the operation number,
 * finds the matching type in call::Calls and runs serve for it, which takes the fields, checks
 * them and passes them to the carry overload for that type. Most overloads hand over to the
 * connection's session; status, faults, bus load and registry import go to the board, and clock
 * requests to the connection's token. A carry that returns nothing has refused the request, and
 * refusal then shapes the failure as that call reports it.
 */
#include "request_handler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>

#include "board.h"
#include "client_clock.h"
#include "embedded_buffers.h"
#include "registry.h"
#include "requests.h"

namespace board {
namespace {

using ce::Reply;
using ce::wire::Op;

// Buffers a request may ask the board to fill; the socket's message limit bounds them anyway.
constexpr DWORD kMaxBuffer = ce::wire::kMaxTransfer;
// A name takes two bytes for each UTF-16 unit, so the largest value needs 983040 + 510 = 983550
// bytes, below the 1044480 that the next assertion ties to the transfer limit.
static_assert(kMaxValueSize + 2 * kMaxNameLength <= kMaxBuffer, "every registry value fits in an answer");
static_assert(kMaxRegistryText == ce::wire::kMaxTransfer, "every export of the registry is imported again");

// For failures with no call type at hand, an unknown operation or an exception, so the error
// cannot take the call's own form as in refusal.
std::string refuse(DWORD error) {
  return ce::wire::answer(Reply::failure(error), ce::wire::NoFields{}).message();
}

// What a handler gives back: the call's Reply, or nothing for a request that its checks refuse.
using Outcome = std::optional<Reply>;

// One handler per request of ce::wire::call::Calls: the request's fields in, the answer's fields out.
namespace call = ce::wire::call;
using ce::wire::NoFields;

// DEVMGR_DEVICE_INFORMATION comes back only to callers whose record has the target's size.
template <typename Lookup>
Outcome information(DWORD size, call::DeviceInformation& answer, Lookup lookup) {
  if (size != sizeof(DEVMGR_DEVICE_INFORMATION)) return {};
  // Zeroed first, because the record goes back whatever the lookup reports, and fields it did not
  // fill must not carry old memory.
  DEVMGR_DEVICE_INFORMATION info{};
  info.dwSize = size;
  const Reply reply = lookup(info);
  answer.record.assign(reinterpret_cast<const char*>(&info), sizeof info);
  return reply;
}

Outcome carry(RequestContext& context, call::CreateFile, const call::CreateFile::Request& r, NoFields&) {
  return context.session.createFile(r.name, r.access, r.share, r.disposition, r.flags);
}

Outcome carry(RequestContext& context, call::ReadFile, const call::ReadFile::Request& r, call::ReadFile::Answer& a) {
  // Checked before the buffer is allocated, since the count is the client's number and could ask
  // for up to 4 GiB.
  if (r.count > kMaxBuffer) return {};
  a.data.assign(r.count, '\0');
  Reply reply = context.session.readFile(r.file, a.data.data(), r.count);
  // Sends back what was read, and no more than was asked for: of 16 bytes requested, a count of 4
  // leaves 4 and a count of 40 leaves 16.
  a.data.resize(reply.count < r.count ? reply.count : r.count);
  return reply;
}

Outcome carry(RequestContext& context, call::WriteFile, const call::WriteFile::Request& r, NoFields&) {
  return context.session.writeFile(r.file, r.data.data(), static_cast<DWORD>(r.data.size()));
}

Outcome carry(RequestContext& context, call::SetFilePointer, const call::SetFilePointer::Request& r, NoFields&) {
  return context.session.setFilePointer(r.file, r.distance, r.method);
}

Outcome carry(RequestContext& context, call::DeviceIoControl, const call::DeviceIoControl::Request& r,
              call::DeviceIoControl::Answer& a) {
  // The board never follows a pointer that a client chose.
  const ce::ClientRequest admitted = ce::admitFromClient(r.code, r.inSize);
  if (admitted.refusal) return Reply::failure(admitted.refusal);
  const ce::EmbeddedBuffer* embedded = admitted.embedded;
  // A request with an embedded buffer carries two parts, the record and the buffer's bytes; a
  // plain one carries the record alone.
  if (r.input.count != (embedded ? 2 : 1) || r.outSize > kMaxBuffer) return {};
  std::string record;
  // Declared out here because the record handed to the driver points into it, so it has to live
  // until the call has returned.
  std::string buffer;
  const std::string_view wireRecord = r.input.part[0];
  if (embedded) {
    if (wireRecord.size() != embedded->wireSize()) return {};
    buffer = r.input.part[1];
    // The driver sees a record of its own layout whose pointer leads to the carried bytes.
    record.resize(embedded->recordSize);
    const bool hasBuffer = ce::wireHasBuffer(wireRecord);
    // This pass serves to read the record's length field. The address given is that of the string
    // object, not of its bytes, and marks the pointer as present; the pass below replaces it
    // before the driver sees the record.
    ce::recordFromWire(*embedded, wireRecord, record.data(), hasBuffer ? &buffer : nullptr);
    // The driver may use as much of the buffer as the record's length says, whatever was carried.
    if (hasBuffer) buffer.resize(std::max<size_t>({buffer.size(), ce::carriedLength(*embedded, record.data()), 1}));
    // Converted again after the resize, which may have moved the bytes. With 4 bytes carried and a
    // length of 16, the pointer now leads to 16 bytes, the last 12 of them zero.
    ce::recordFromWire(*embedded, wireRecord, record.data(), hasBuffer ? buffer.data() : nullptr);
  } else {
    record = wireRecord;
    // The request was admitted on the strength of inSize, so the bytes that came must have exactly
    // that size.
    if (record.size() != r.inSize) return {};
  }
  std::string output(r.outSize, '\0');
  // The size of the record as the driver sees it, which for an embedded buffer is the board's
  // layout and not the client's inSize.
  const auto inSize = static_cast<DWORD>(record.size());
  Reply reply = context.session.deviceIoControl(r.file, r.code, record.empty() ? nullptr : record.data(), inSize,
                                                r.outSize ? output.data() : nullptr, r.outSize);
  // A driver's count is held to the output buffer, so the caller is not told of bytes that do not
  // exist.
  if (reply.count > r.outSize) reply.count = r.outSize;
  // The input goes back along with the output, because the driver had it writable and may have
  // changed it. The order is record, carried buffer, output, or record and output without an
  // embedded buffer; the number tells how many pieces count.
  auto& pieces = a.pieces;
  if (embedded)
    pieces = {{ce::recordToWire(*embedded, record.data()), std::move(buffer), std::move(output)}, 3};
  else
    pieces = {{std::move(record), std::move(output)}, 2};
  return reply;
}

Outcome carry(RequestContext& context, call::CloseObject, const call::CloseObject::Request& r, NoFields&) {
  return context.session.closeObject(r.object);
}

Outcome carry(RequestContext& context, call::ActivateDevice, const call::ActivateDevice::Request& r, NoFields&) {
  return context.session.activateDevice(r.key, r.parameter);
}

Outcome carry(RequestContext& context, call::DeactivateDevice, const call::DeactivateDevice::Request& r, NoFields&) {
  return context.session.deactivateDevice(r.device);
}

Outcome carry(RequestContext& context, call::GetDeviceInformation, const call::GetDeviceInformation::Request& r,
              call::DeviceInformation& a) {
  return information(r.size, a, [&](auto& info) { return context.session.getDeviceInformation(r.file, info); });
}

Outcome carry(RequestContext& context, call::FindFirstDevice, const call::FindFirstDevice::Request& r,
              call::DeviceInformation& a) {
  if (r.guid.size() != sizeof(GUID)) return {};
  GUID wanted;
  // Copied, not cast, because the string's bytes need not be aligned for a GUID.
  std::memcpy(&wanted, r.guid.data(), sizeof wanted);
  return information(r.size, a,
                     [&](auto& info) { return context.session.findFirstDevice(r.searchType, wanted, info); });
}

Outcome carry(RequestContext& context, call::FindNextDevice, const call::FindNextDevice::Request& r,
              call::DeviceInformation& a) {
  return information(r.size, a, [&](auto& info) { return context.session.findNextDevice(r.search, info); });
}

Outcome carry(RequestContext& context, call::RegOpenKey, const call::RegOpenKey::Request& r, NoFields&) {
  return context.session.regOpenKey(r.parent, r.subKey, r.create != 0);
}

Outcome carry(RequestContext& context, call::RegCloseKey, const call::RegCloseKey::Request& r, NoFields&) {
  return context.session.regCloseKey(r.key);
}

Outcome carry(RequestContext& context, call::RegQueryValue, const call::RegQueryValue::Request& r,
              call::RegQueryValue::Answer& a) {
  if (r.capacity > kMaxBuffer) return {};
  a.data.assign(r.capacity, '\0');
  // Goes in as the room the caller has and is passed on as the session's to update, so the answer
  // can tell a size even when no data is sent.
  a.size = r.capacity;
  Reply reply = context.session.regQueryValue(r.key, r.name, a.type, r.wantData ? a.data.data() : nullptr, a.size);
  // Data goes back just for a success that asked for it. Otherwise the zero-filled buffer is
  // emptied, so its filler does not reach the caller.
  a.data.resize(reply.value == ERROR_SUCCESS && r.wantData ? reply.count : 0);
  return reply;
}

Outcome carry(RequestContext& context, call::RegSetValue, const call::RegSetValue::Request& r, NoFields&) {
  return context.session.regSetValue(r.key, r.name, r.type, r.data.data(), static_cast<DWORD>(r.data.size()));
}

Outcome carry(RequestContext& context, call::RegDeleteValue, const call::RegDeleteValue::Request& r, NoFields&) {
  return context.session.regDeleteValue(r.key, r.name);
}

Outcome carry(RequestContext& context, call::RegDeleteKey, const call::RegDeleteKey::Request& r, NoFields&) {
  return context.session.regDeleteKey(r.key, r.subKey);
}

Outcome carry(RequestContext& context, call::RegEnumKey, const call::RegEnumKey::Request& r,
              call::RegEnumKey::Answer& a) {
  return context.session.regEnumKey(r.key, r.index, a.name);
}

Outcome carry(RequestContext& context, call::RegEnumValue, const call::RegEnumValue::Request& r,
              call::RegEnumValue::Answer& a) {
  return context.session.regEnumValue(r.key, r.index, a.name, a.type, a.data);
}

Outcome carry(RequestContext& context, call::CreateEvent, const call::CreateEvent::Request& r, NoFields&) {
  return context.session.createEvent(r.name, r.manualReset != 0, r.initialState != 0);
}

Outcome carry(RequestContext& context, call::EventModify, const call::EventModify::Request& r, NoFields&) {
  return context.session.eventModify(r.event, r.function);
}

Outcome carry(RequestContext& context, call::WaitEvent, const call::WaitEvent::Request& r, NoFields&) {
  return context.session.waitEvent(r.event, r.milliseconds);
}

Outcome carry(RequestContext& context, call::DebugPrint, const call::DebugPrint::Request& r, NoFields&) {
  context.session.debugPrint(r.line);
  return Reply{TRUE, 0, 0};
}

Outcome carry(RequestContext& context, call::Status, const NoFields&, call::TextAnswer& a) {
  a.text = context.board.status();
  return Reply{TRUE, 0, 0};
}

Outcome carry(RequestContext& context, call::Shutdown, const NoFields&, call::TextAnswer&) {
  // Runs before the answer is built, so the callback has to return for the client to get its TRUE.
  // Without a callback the request still succeeds.
  if (context.shutdown) context.shutdown();
  return Reply{TRUE, 0, 0};
}

// The clock's requests come only from a thread's connection to a board whose clock is virtual.
Outcome carry(RequestContext& context, call::ClockPark, const call::ClockPark::Request& r, NoFields&) {
  if (!context.token) return Reply::failure(ERROR_NOT_SUPPORTED);
  std::optional<ce::clock::TimePoint> deadline;
  // The special value leaves the deadline empty, which parks without a time; other numbers are
  // taken as signed counts of the clock's own unit.
  if (r.deadline != call::ClockPark::kNoDeadline)
    deadline = ce::clock::TimePoint(ce::clock::Clock::duration(static_cast<int64_t>(r.deadline)));
  context.token->process.park(r.ticket, deadline);
  return Reply{TRUE, 0, 0};
}

Outcome carry(RequestContext& context, call::ClockWake, const call::ClockWake::Request& r, NoFields&) {
  if (!context.token) return Reply::failure(ERROR_NOT_SUPPORTED);
  context.token->process.wake(r.ticket);
  return Reply{TRUE, 0, 0};
}

Outcome carry(RequestContext& context, call::ClockReserve, const NoFields&, NoFields&) {
  if (!context.token) return Reply::failure(ERROR_NOT_SUPPORTED);
  context.token->process.reserve();
  return Reply{TRUE, 0, 0};
}

Outcome carry(RequestContext& context, call::ClockLend, const NoFields&, NoFields&) {
  if (!context.token) return Reply::failure(ERROR_NOT_SUPPORTED);
  // Lending and taking back act on this connection's token itself, while parking, waking and
  // reserving act on the process it belongs to.
  context.token->lend();
  return Reply{TRUE, 0, 0};
}

Outcome carry(RequestContext& context, call::ClockTakeBack, const NoFields&, NoFields&) {
  if (!context.token) return Reply::failure(ERROR_NOT_SUPPORTED);
  context.token->takeBack();
  return Reply{TRUE, 0, 0};
}

Outcome carry(RequestContext& context, call::RegImport, const call::RegImport::Request& r, call::RegImport::Answer& a) {
  const board::ImportResult result = context.board.registry().importText(r.text);
  a.line = static_cast<DWORD>(result.line);
  a.message = result.message;
  // The failure is returned as a Reply and not as nothing, so that serve sends the line and
  // message with it; a refusal would go out without fields.
  return result.status == ERROR_SUCCESS ? Reply{TRUE, 0, 0} : Reply::failure(result.status);
}

Outcome carry(RequestContext& context, call::Fault, const call::Fault::Request& r, call::TextAnswer& a) {
  board::FaultResult result = context.board.fault(r);
  a.text = std::move(result.text);
  return result.done ? Reply{TRUE, 0, 0} : Reply::failure(ERROR_INVALID_PARAMETER);
}

Outcome carry(RequestContext& context, call::BusLoad, const NoFields&, call::BusLoad::Answer& a) {
  const auto load = context.board.busLoad();
  if (!load) return Reply::failure(ERROR_NOT_SUPPORTED);
  a = *load;
  return Reply{TRUE, 0, 0};
}

// The longest text each request may carry, as the platform's calls allow, and the error past it: nothing
// that long is stored (an event's or a key's name lives as long as its handle).
struct TextLimit {
  size_t length;
  DWORD error;
};
// Evaluated at compile time by checkLength, and just for calls that have a Text field, so a call
// without one needs no case here. An error of 0 means that the limit does not refuse anything.
template <typename Call>
constexpr TextLimit textLimit() {
  switch (Call::op) {
    case Op::CreateFile:
    case Op::CreateEvent:
      return {MAX_PATH - 1, ERROR_FILENAME_EXCED_RANGE};
    case Op::ActivateDevice:
    case Op::RegOpenKey:
    case Op::RegDeleteKey:
      return {kMaxKeyPathLength, ERROR_INVALID_PARAMETER};
    case Op::RegQueryValue:
    case Op::RegSetValue:
    case Op::RegDeleteValue:
      return {kMaxNameLength, ERROR_INVALID_PARAMETER};
    case Op::DebugPrint:
      return {ce::wire::kMaxMessage, 0};  // a debug line is written out, not kept
    default:
      throw "a request with text needs its limit here";  // stops the build
  }
}

// The error for a request with a text past its limit, or 0.
template <typename Call, typename Field>
void checkLength(const Field& field, DWORD& error) {
  // The limit is looked up inside this branch because a call without text would reach the throw in
  // textLimit and not compile. A text of exactly the limit passes.
  if constexpr (std::is_same_v<Field, ce::wire::Text>) {
    constexpr TextLimit limit = textLimit<Call>();
    if (field.size() > limit.length) error = limit.error;
  }
}
template <typename Call>
DWORD textTooLong(const typename Call::Request& request) {
  DWORD error = 0;
  std::apply([&](const auto&... field) { (checkLength<Call>(field, error), ...); }, Call::Request::fields(request));
  return error;
}

// A refused call fails where its caller looks: a registry call returns its error, SetFilePointer and
// WaitEvent their own failure values, the others FALSE with the last error.
template <typename Call>
std::string refusal(DWORD error) {
  Reply reply = Reply::failure(error);
  // Relies on the registry operations being numbered together from RegOpenKey to RegEnumValue; a
  // new one outside that range would fail with FALSE, which such callers read as ERROR_SUCCESS.
  if (Call::op >= Op::RegOpenKey && Call::op <= Op::RegEnumValue) reply = {error, 0, 0};
  // Zero is a valid file position, so FALSE would look like a successful move.
  if (Call::op == Op::SetFilePointer) reply.value = INVALID_SET_FILE_POINTER;
  // Zero is WAIT_OBJECT_0, so FALSE would tell the caller that the event was signalled.
  if (Call::op == Op::WaitEvent) reply.value = WAIT_FAILED;
  return ce::wire::answer(reply, NoFields{}).message();
}

// Every request takes all its fields and nothing more before it runs.
template <typename Call>
std::string serve(RequestContext& context, ce::wire::Reader& in) {
  typename Call::Request request;
  ce::wire::takeFields(in, request);
  if (!in.done()) return refusal<Call>(ERROR_INVALID_PARAMETER);
  if (const DWORD error = textTooLong<Call>(request)) return refusal<Call>(error);
  typename Call::Answer answer;
  // The empty Call object picks the overload; a call type listed without a matching carry does not
  // compile.
  const Outcome reply = carry(context, Call{}, request, answer);
  // What the handler has put into the answer so far is dropped here.
  if (!reply) return refusal<Call>(ERROR_INVALID_PARAMETER);
  return ce::wire::answer(*reply, answer).message();
}

}  // namespace

std::string answerRequest(RequestContext& context, std::string_view body) {
  ce::wire::Reader in(body);
  const auto op = static_cast<Op>(in.u32());
  if (!in.ok()) return refuse(ERROR_INVALID_PARAMETER);
  // OpenSession and JoinSession come only as a connection's first message; they are not among these.
  std::string reply;
  try {
    // Tries the call types in turn and stops at the first match: the comma makes the term true
    // once serve has run, whatever its answer says. An operation not in the list leaves the result
    // false.
    const bool known = std::apply(
        [&](auto... calls) {
          return ((decltype(calls)::op == op && (reply = serve<decltype(calls)>(context, in), true)) || ...);
        },
        call::Calls{});
    return known ? reply : refuse(ERROR_INVALID_PARAMETER);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it and report a
    // general failure instead of a lack of memory.
    return refuse(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::exception&) {
    return refuse(ERROR_GEN_FAILURE);  // the request fails; its connection and the board go on
  }
}

}  // namespace board
