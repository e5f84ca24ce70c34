#include "request_handler.h"

#include <algorithm>
#include <cstring>

#include "board.h"
#include "embedded_buffers.h"
#include "wire.h"

namespace board {
namespace {

using ce::Reply;
using ce::wire::Op;

// Buffers a request may ask the board to fill; the socket's message limit bounds them anyway.
constexpr DWORD kMaxBuffer = ce::wire::kMaxMessage - 4096;

ce::wire::Writer answer(const Reply& reply) {
  ce::wire::Writer writer;
  writer.u32(reply.value).u32(reply.error).u32(reply.count);
  return writer;
}

std::string refuse(DWORD error) {
  return answer(Reply::failure(error)).message();
}

std::string_view asBytes(const void* data, size_t size) {
  return {static_cast<const char*>(data), size};
}

std::string information(const Reply& reply, const DEVMGR_DEVICE_INFORMATION& info) {
  return answer(reply).bytes(asBytes(&info, sizeof info)).message();
}

// DEVMGR_DEVICE_INFORMATION comes back only to callers whose record has the target's size.
bool informationSizeIsRight(DWORD size) {
  return size == sizeof(DEVMGR_DEVICE_INFORMATION);
}

std::string deviceIoControl(Session& session, ce::wire::Reader& in) {
  const ce::ObjectId file = in.u32();
  const DWORD code = in.u32();
  const DWORD inSize = in.u32();
  const DWORD outSize = in.u32();
  const ce::EmbeddedBuffer* embedded = ce::findEmbeddedBuffer(code, inSize);
  std::string record;
  std::string buffer;
  std::string_view wireRecord;
  if (embedded) {
    wireRecord = in.bytes();
    buffer = in.bytes();
    if (wireRecord.size() != embedded->wireSize()) return refuse(ERROR_INVALID_PARAMETER);
  } else {
    record = in.bytes();
    if (record.size() != inSize) return refuse(ERROR_INVALID_PARAMETER);
  }
  if (!in.done() || outSize > kMaxBuffer) return refuse(ERROR_INVALID_PARAMETER);

  std::string output(outSize, '\0');
  if (embedded) {
    // The driver sees a record of its own layout whose pointer leads to the carried bytes.
    record.resize(embedded->recordSize);
    const bool hasBuffer = ce::wireHasBuffer(wireRecord);
    ce::recordFromWire(*embedded, wireRecord, record.data(), hasBuffer ? &buffer : nullptr);
    // The driver may use as much of the buffer as the record's length says, whatever was carried.
    if (hasBuffer) buffer.resize(std::max<size_t>({buffer.size(), ce::carriedLength(*embedded, record.data()), 1}));
    ce::recordFromWire(*embedded, wireRecord, record.data(), hasBuffer ? buffer.data() : nullptr);
  }
  Reply reply = session.deviceIoControl(file, code, record.empty() ? nullptr : record.data(), inSize,
                                        outSize ? output.data() : nullptr, outSize);
  if (reply.count > outSize) reply.count = outSize;
  ce::wire::Writer out = answer(reply);
  if (embedded)
    out.bytes(ce::recordToWire(*embedded, record.data())).bytes(buffer);
  else
    out.bytes(record);
  return out.bytes(output).message();
}

std::string carryOut(RequestContext& context, Op op, ce::wire::Reader& in) {
  Session& session = context.session;
  // Every request takes all its fields and nothing more before it runs.
  auto checked = [&in] { return in.done(); };
  switch (op) {
    case Op::CreateFile: {
      std::u16string name = in.text();
      DWORD access = in.u32(), share = in.u32(), disposition = in.u32(), flags = in.u32();
      if (!checked()) break;
      return answer(session.createFile(name, access, share, disposition, flags)).message();
    }
    case Op::ReadFile: {
      ce::ObjectId file = in.u32();
      DWORD count = in.u32();
      if (!checked() || count > kMaxBuffer) break;
      std::string data(count, '\0');
      Reply reply = session.readFile(file, data.data(), count);
      data.resize(reply.count < count ? reply.count : count);
      return answer(reply).bytes(data).message();
    }
    case Op::WriteFile: {
      ce::ObjectId file = in.u32();
      std::string_view data = in.bytes();
      if (!checked()) break;
      return answer(session.writeFile(file, data.data(), static_cast<DWORD>(data.size()))).message();
    }
    case Op::SetFilePointer: {
      ce::ObjectId file = in.u32();
      LONG distance = static_cast<LONG>(in.u32());
      DWORD method = in.u32();
      if (!checked()) break;
      return answer(session.setFilePointer(file, distance, method)).message();
    }
    case Op::DeviceIoControl:
      return deviceIoControl(session, in);
    case Op::CloseObject: {
      ce::ObjectId object = in.u32();
      if (!checked()) break;
      return answer(session.closeObject(object)).message();
    }
    case Op::ActivateDevice: {
      std::u16string key = in.text();
      DWORD parameter = in.u32();
      if (!checked()) break;
      return answer(session.activateDevice(key, parameter)).message();
    }
    case Op::DeactivateDevice: {
      DWORD device = in.u32();
      if (!checked()) break;
      return answer(session.deactivateDevice(device)).message();
    }
    case Op::GetDeviceInformation: {
      ce::ObjectId file = in.u32();
      DWORD size = in.u32();
      if (!checked() || !informationSizeIsRight(size)) break;
      DEVMGR_DEVICE_INFORMATION info{};
      info.dwSize = size;
      return information(session.getDeviceInformation(file, info), info);
    }
    case Op::FindFirstDevice: {
      DWORD type = in.u32();
      std::string_view guid = in.bytes();
      DWORD size = in.u32();
      if (!checked() || guid.size() != sizeof(GUID) || !informationSizeIsRight(size)) break;
      GUID wanted;
      std::memcpy(&wanted, guid.data(), sizeof wanted);
      DEVMGR_DEVICE_INFORMATION info{};
      info.dwSize = size;
      return information(session.findFirstDevice(type, wanted, info), info);
    }
    case Op::FindNextDevice: {
      ce::ObjectId search = in.u32();
      DWORD size = in.u32();
      if (!checked() || !informationSizeIsRight(size)) break;
      DEVMGR_DEVICE_INFORMATION info{};
      info.dwSize = size;
      return information(session.findNextDevice(search, info), info);
    }
    case Op::RegOpenKey: {
      ce::ObjectId parent = in.u32();
      std::u16string subKey = in.text();
      DWORD create = in.u32();
      if (!checked()) break;
      return answer(session.regOpenKey(parent, subKey, create != 0)).message();
    }
    case Op::RegCloseKey: {
      ce::ObjectId key = in.u32();
      if (!checked()) break;
      return answer(session.regCloseKey(key)).message();
    }
    case Op::RegQueryValue: {
      ce::ObjectId key = in.u32();
      std::u16string name = in.text();
      DWORD capacity = in.u32();
      DWORD wantData = in.u32();
      if (!checked() || capacity > kMaxBuffer) break;
      std::string data(capacity, '\0');
      DWORD type = REG_NONE;
      DWORD size = capacity;
      Reply reply = session.regQueryValue(key, name, type, wantData ? data.data() : nullptr, size);
      data.resize(reply.value == ERROR_SUCCESS && wantData ? reply.count : 0);
      return answer(reply).u32(type).u32(size).bytes(data).message();
    }
    case Op::RegSetValue: {
      ce::ObjectId key = in.u32();
      std::u16string name = in.text();
      DWORD type = in.u32();
      std::string_view data = in.bytes();
      if (!checked()) break;
      return answer(session.regSetValue(key, name, type, data.data(), static_cast<DWORD>(data.size()))).message();
    }
    case Op::RegDeleteValue: {
      ce::ObjectId key = in.u32();
      std::u16string name = in.text();
      if (!checked()) break;
      return answer(session.regDeleteValue(key, name)).message();
    }
    case Op::RegDeleteKey: {
      ce::ObjectId key = in.u32();
      std::u16string subKey = in.text();
      if (!checked()) break;
      return answer(session.regDeleteKey(key, subKey)).message();
    }
    case Op::RegEnumKey: {
      ce::ObjectId key = in.u32();
      DWORD index = in.u32();
      if (!checked()) break;
      std::u16string name;
      Reply reply = session.regEnumKey(key, index, name);
      return answer(reply).text(name).message();
    }
    case Op::RegEnumValue: {
      ce::ObjectId key = in.u32();
      DWORD index = in.u32();
      if (!checked()) break;
      std::u16string name;
      DWORD type = REG_NONE;
      std::string data;
      Reply reply = session.regEnumValue(key, index, name, type, data);
      return answer(reply).text(name).u32(type).bytes(data).message();
    }
    case Op::CreateEvent: {
      std::u16string name = in.text();
      DWORD manualReset = in.u32(), initialState = in.u32();
      if (!checked()) break;
      return answer(session.createEvent(name, manualReset != 0, initialState != 0)).message();
    }
    case Op::EventModify: {
      ce::ObjectId event = in.u32();
      DWORD function = in.u32();
      if (!checked()) break;
      return answer(session.eventModify(event, function)).message();
    }
    case Op::WaitEvent: {
      ce::ObjectId event = in.u32();
      DWORD milliseconds = in.u32();
      if (!checked()) break;
      return answer(session.waitEvent(event, milliseconds)).message();
    }
    case Op::DebugPrint: {
      std::u16string line = in.text();
      if (!checked()) break;
      session.debugPrint(line);
      return answer({TRUE, 0, 0}).message();
    }
    case Op::Status:
      if (!checked()) break;
      return answer({TRUE, 0, 0}).bytes(context.board.status()).message();
    case Op::Shutdown:
      if (!checked()) break;
      if (context.shutdown) context.shutdown();
      return answer({TRUE, 0, 0}).bytes("").message();
    case Op::OpenSession:
    case Op::JoinSession:
      break;  // only as a connection's first message
  }
  return refuse(ERROR_INVALID_PARAMETER);
}

}  // namespace

std::string answerRequest(RequestContext& context, std::string_view body) {
  ce::wire::Reader in(body);
  const auto op = static_cast<Op>(in.u32());
  if (!in.ok()) return refuse(ERROR_INVALID_PARAMETER);
  return carryOut(context, op, in);
}

}  // namespace board
