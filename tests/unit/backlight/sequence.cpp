/*
 * Turns a test's board calls and the messages of one dialog page into lines of a shared Sequence.
 * Each RecordingPort method first raises a per-thread depth counter; the methods that write lines
 * do so after the reply is known, and only for the outermost call on the thread that built the
 * port. recordMessages supplies the window side through an observer, so messages and board calls
 * end up interleaved in one list. Object ids seen at creation are kept so that a later close can
 * say what kind of object went.
 */
#include "sequence.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "backlight.h"
#include "pattern.h"
#include "text.h"
#include "ui.h"

namespace backlight_test {
namespace {

// Shared by all ports on a thread, so a call made from within another call finds 2 here even if it
// goes through a second port. Other threads count from zero on their own, which is why the thread
// id is checked as well.
thread_local int depth = 0;

// Upper case, without prefix or padding: 0 gives "0" and 0xC0000000 gives "C0000000". Eight digits
// and the terminator fit the buffer.
std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// A null or short record is described by its size alone, such as "(0 bytes)", so a malformed call
// still leaves a readable line and nothing is read past its end.
std::string settingsText(const void* record, DWORD size) {
  if (!record || size < sizeof(BKL_SETTINGS)) return "(" + std::to_string(size) + " bytes)";
  BKL_SETTINGS s;
  // Copied rather than cast, because the caller's buffer need not be aligned for the structure.
  std::memcpy(&s, record, sizeof s);
  return "batt " + std::to_string(s.battLevel) + " ac " + std::to_string(s.acLevel) + " (" +
         std::to_string(s.battDimSeconds) + " " + std::to_string(s.acDimSeconds) + ")";
}

// A zero value means failure, and only then is the error number part of the line.
std::string result(const ce::Reply& reply) {
  return reply.value ? "ok" : "failed " + std::to_string(reply.error);
}

}  // namespace

// Counts the running call for as long as the object lives, and uncounts it on every way out of the
// method. It has to be a named local: a temporary would be gone before the call is forwarded.
struct RecordingPort::Depth {
  Depth() { ++depth; }
  ~Depth() { --depth; }
};

// Valid only while the calling method's Depth object is alive: that object has already counted the
// call, so the outermost one reads 1 here, not 0.
bool RecordingPort::recorded() const {
  return depth == 1 && std::this_thread::get_id() == thread_;
}

ce::Reply RecordingPort::createFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition,
                                    DWORD flags) {
  Depth d;
  const ce::Reply reply = inner_->createFile(name, access, share, disposition, flags);
  if (recorded()) {
    sequence_.add("CreateFile " + ce::utf16ToUtf8(name) + " access " + hex(access) + " share " + hex(share) +
                  " disposition " + std::to_string(disposition) + " flags " + hex(flags) + " -> " +
                  (reply.value ? "ok" : "failed " + std::to_string(reply.error)));
    // The list of objects is touched only inside recorded calls, hence by one thread, and needs no
    // lock.
    if (reply.value) objects_.emplace_back(reply.value, "file");
  }
  return reply;
}

// Writes no line, yet still takes a Depth: whatever a driver calls on this thread while it answers
// the read then runs at depth 2 and stays out of the record. The other silent methods do the same.
ce::Reply RecordingPort::readFile(ce::ObjectId file, void* buffer, DWORD count) {
  Depth d;
  return inner_->readFile(file, buffer, count);
}

ce::Reply RecordingPort::writeFile(ce::ObjectId file, const void* data, DWORD count) {
  Depth d;
  return inner_->writeFile(file, data, count);
}

ce::Reply RecordingPort::setFilePointer(ce::ObjectId file, LONG distance, DWORD method) {
  Depth d;
  return inner_->setFilePointer(file, distance, method);
}

ce::Reply RecordingPort::deviceIoControl(ce::ObjectId file, DWORD code, void* in, DWORD inSize, void* out,
                                         DWORD outSize) {
  Depth d;
  // A refused read never reaches the inner port. The flag is a reference looked up on each call,
  // so a test can switch it between two calls; the refusal also holds for calls that are not
  // recorded. Its line ends in "failed 31".
  const ce::Reply reply = code == IOCTL_BKL_GET_SETTINGS && refuseSettingsRead_
                              ? ce::Reply::failure(ERROR_GEN_FAILURE)
                              : inner_->deviceIoControl(file, code, in, inSize, out, outSize);
  if (recorded()) {
    // The settings are printed only after a successful read, as a failed one may have left the
    // output buffer unfilled.
    if (code == IOCTL_BKL_GET_SETTINGS)
      sequence_.add("IOCTL_BKL_GET_SETTINGS out " + std::to_string(outSize) + " -> " + result(reply) +
                    (reply.value ? ": " + settingsText(out, outSize) : ""));
    else if (code == IOCTL_BKL_APPLY_SETTINGS)
      sequence_.add("IOCTL_BKL_APPLY_SETTINGS " + settingsText(in, inSize) + " -> " + result(reply));
    else
      sequence_.add("DeviceIoControl " + hex(code));
  }
  return reply;
}

ce::Reply RecordingPort::closeObject(ce::ObjectId object) {
  Depth d;
  const ce::Reply reply = inner_->closeObject(object);
  if (recorded()) {
    // Stays "?" for an object that did not come from a recorded createFile or createEvent, such as
    // a device search.
    std::string kind = "?";
    for (auto it = objects_.begin(); it != objects_.end(); ++it)
      if (it->first == object) {
        kind = it->second;
        // Dropped so that a later object given the same id is not reported under the old kind.
        objects_.erase(it);
        break;
      }
    sequence_.add("CloseHandle " + kind);
  }
  return reply;
}

ce::Reply RecordingPort::activateDevice(std::u16string_view key, DWORD parameter) {
  Depth d;
  return inner_->activateDevice(key, parameter);
}

ce::Reply RecordingPort::deactivateDevice(DWORD device) {
  Depth d;
  return inner_->deactivateDevice(device);
}

ce::Reply RecordingPort::getDeviceInformation(ce::ObjectId file, DEVMGR_DEVICE_INFORMATION& info) {
  Depth d;
  return inner_->getDeviceInformation(file, info);
}

ce::Reply RecordingPort::findFirstDevice(DWORD searchType, const GUID& guid, DEVMGR_DEVICE_INFORMATION& info) {
  Depth d;
  return inner_->findFirstDevice(searchType, guid, info);
}

ce::Reply RecordingPort::findNextDevice(ce::ObjectId search, DEVMGR_DEVICE_INFORMATION& info) {
  Depth d;
  return inner_->findNextDevice(search, info);
}

ce::Reply RecordingPort::regOpenKey(ce::ObjectId parent, std::u16string_view subKey, bool create) {
  Depth d;
  const ce::Reply reply = inner_->regOpenKey(parent, subKey, create);
  // 0x80000001 is HKEY_CURRENT_USER; another parent appears as its number, so 0x80000002 gives
  // "80000002\". The reply's value is written as a plain number, not as "ok" or "failed".
  if (recorded())
    sequence_.add(std::string(create ? "RegCreateKey " : "RegOpenKey ") +
                  (parent == 0x80000001 ? "HKCU\\" : hex(parent) + "\\") + ce::utf16ToUtf8(subKey) + " -> " +
                  std::to_string(reply.value));
  return reply;
}

ce::Reply RecordingPort::regCloseKey(ce::ObjectId key) {
  Depth d;
  const ce::Reply reply = inner_->regCloseKey(key);
  if (recorded()) sequence_.add("RegCloseKey");
  return reply;
}

ce::Reply RecordingPort::regQueryValue(ce::ObjectId key, std::u16string_view name, DWORD& type, void* data,
                                       DWORD& size) {
  Depth d;
  const ce::Reply reply = inner_->regQueryValue(key, name, type, data, size);
  if (recorded()) sequence_.add("RegQueryValue " + ce::utf16ToUtf8(name));
  return reply;
}

ce::Reply RecordingPort::regSetValue(ce::ObjectId key, std::u16string_view name, DWORD type, const void* data,
                                     DWORD size) {
  Depth d;
  const ce::Reply reply = inner_->regSetValue(key, name, type, data, size);
  if (recorded()) {
    // Only four-byte data is read as a number. A REG_DWORD of another size shows as "dword 0" with
    // its true size behind it, and other types show the type's number, such as "type 1" for
    // REG_SZ.
    DWORD number = 0;
    if (data && size == sizeof number) std::memcpy(&number, data, sizeof number);
    sequence_.add("RegSetValue " + ce::utf16ToUtf8(name) + (type == REG_DWORD ? " dword " : " type ") +
                  std::to_string(type == REG_DWORD ? number : type) + " (" + std::to_string(size) + " bytes) -> " +
                  std::to_string(reply.value));
  }
  return reply;
}

ce::Reply RecordingPort::regDeleteValue(ce::ObjectId key, std::u16string_view name) {
  Depth d;
  return inner_->regDeleteValue(key, name);
}

ce::Reply RecordingPort::regDeleteKey(ce::ObjectId key, std::u16string_view subKey) {
  Depth d;
  return inner_->regDeleteKey(key, subKey);
}

ce::Reply RecordingPort::regEnumKey(ce::ObjectId key, DWORD index, std::u16string& name) {
  Depth d;
  return inner_->regEnumKey(key, index, name);
}

ce::Reply RecordingPort::regEnumValue(ce::ObjectId key, DWORD index, std::u16string& name, DWORD& type,
                                      std::string& data) {
  Depth d;
  return inner_->regEnumValue(key, index, name, type, data);
}

ce::Reply RecordingPort::createEvent(std::u16string_view name, bool manualReset, bool initialState) {
  Depth d;
  const ce::Reply reply = inner_->createEvent(name, manualReset, initialState);
  if (recorded()) {
    // A successful reply can still carry ERROR_ALREADY_EXISTS: the named event was there before
    // and has been opened, not created.
    sequence_.add("CreateEvent " + ce::utf16ToUtf8(name) + (manualReset ? " manual" : " auto") +
                  (initialState ? " set" : " unset") +
                  (reply.value ? reply.error == ERROR_ALREADY_EXISTS ? " -> opened" : " -> created" : " -> failed"));
    if (reply.value) objects_.emplace_back(reply.value, "event");
  }
  return reply;
}

ce::Reply RecordingPort::eventModify(ce::ObjectId event, DWORD function) {
  Depth d;
  const ce::Reply reply = inner_->eventModify(event, function);
  if (recorded()) sequence_.add(function == EVENT_SET ? "SetEvent" : "EventModify " + std::to_string(function));
  return reply;
}

ce::Reply RecordingPort::waitEvent(ce::ObjectId event, DWORD milliseconds) {
  Depth d;
  return inner_->waitEvent(event, milliseconds);
}

void RecordingPort::debugPrint(std::u16string_view line) {
  Depth d;
  inner_->debugPrint(line);
  if (!recorded()) return;
  // The line of a report depends on the source's layout, not on what the applet does.
  static const testsupport::Pattern reportLine(" line [0-9]+: ");
  sequence_.add("debug: " + reportLine.replaceAll(ce::utf16ToUtf8(line), " line #: "));
}

namespace {

// The TBM_ numbers lie from WM_USER upwards, where each window class defines its own messages, so
// those names fit only messages sent to a trackbar. WM_NOTIFY has no case because recordMessages
// builds its own text for it.
std::string messageName(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
      return "WM_INITDIALOG";
    case WM_DESTROY:
      return "WM_DESTROY";
    case WM_COMMAND:
      return "WM_COMMAND";
    case WM_HSCROLL:
      return "WM_HSCROLL";
    case WM_SYSCOLORCHANGE:
      return "WM_SYSCOLORCHANGE";
    case TBM_GETPOS:
      return "TBM_GETPOS";
    case TBM_SETPOS:
      return "TBM_SETPOS";
    case TBM_SETRANGE:
      return "TBM_SETRANGE";
    case TBM_SETTICFREQ:
      return "TBM_SETTICFREQ";
    case TBM_SETPAGESIZE:
      return "TBM_SETPAGESIZE";
    default:
      return "message " + hex(message);
  }
}

std::string notificationName(UINT code) {
  switch (code) {
    case PSN_SETACTIVE:
      return "PSN_SETACTIVE";
    case PSN_KILLACTIVE:
      return "PSN_KILLACTIVE";
    case PSN_APPLY:
      return "PSN_APPLY";
    case PSN_RESET:
      return "PSN_RESET";
    case PSN_QUERYCANCEL:
      return "PSN_QUERYCANCEL";
    default:
      // Notification codes are negative numbers held in a UINT; the cast prints PSN_HELP as -205
      // instead of 4294967091.
      return std::to_string(static_cast<int>(code));
  }
}

const char* scrollName(WORD code) {
  // Indexed by the TB_ code itself, 0 for TB_LINEUP up to 8 for TB_ENDTRACK, so the order must not
  // change.
  static const char* const names[] = {"TB_LINEUP",     "TB_LINEDOWN", "TB_PAGEUP", "TB_PAGEDOWN", "TB_THUMBPOSITION",
                                      "TB_THUMBTRACK", "TB_TOP",      "TB_BOTTOM", "TB_ENDTRACK"};
  return code < std::size(names) ? names[code] : "?";
}

}  // namespace

// The observer keeps a reference to `sequence`, which must therefore outlive it.
void recordMessages(Sequence& sequence) {
  // Held by shared_ptr so that copies of the lambda see the same page, and so that the lambda can
  // change it without being mutable.
  auto page = std::make_shared<HWND>(nullptr);
  ce::ui::observeMessages([&sequence, page](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The page is the first dialog that has a control 1003 when it is initialised; its controls
    // exist by then. Everything before that, and other dialogs while a page is known, is passed
    // over.
    if (message == WM_INITDIALOG && *page == nullptr && GetDlgItem(window, 1003)) *page = window;
    if (!*page) return;
    if (window == *page) {
      std::string line = "page " + messageName(message);
      if (message == WM_NOTIFY) {
        // A notification begins with an NMHDR, so the code can be read for all of them. The field
        // behind it belongs to the property sheet's structure and is read only for PSN_APPLY.
        const auto* notice = reinterpret_cast<const PSHNOTIFY*>(lParam);
        line = "page WM_NOTIFY " + notificationName(notice->hdr.code);
        if (notice->hdr.code == PSN_APPLY) line += notice->lParam ? " closing" : " staying";
      } else if (message == WM_HSCROLL) {
        // A wParam of 0x00030004 gives "TB_THUMBPOSITION 3": the scroll code is in the low word,
        // the position in the high word.
        line += std::string(" ") + scrollName(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)) + " from " +
                std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
      } else if (message == WM_COMMAND) {
        line += " " + std::to_string(LOWORD(wParam));
      }
      // Lets the next dialog be picked up. A parent gets WM_DESTROY before its children, so their
      // teardown is not recorded.
      if (message == WM_DESTROY) *page = nullptr;
      sequence.add(line);
      return;
    }
    // Only direct children of the page pass, with control messages from WM_USER upwards and the
    // colour change.
    if (GetParent(window) != *page || (message < WM_USER && message != WM_SYSCOLORCHANGE)) return;
    // wParam is decimal and lParam hexadecimal: a TBM_SETRANGE from 0 to 9 packed in one long ends
    // in "90000".
    sequence.add(std::to_string(GetDlgCtrlID(window)) + " " + messageName(message) + " " + std::to_string(wParam) +
                 " " + hex(static_cast<DWORD>(lParam)));
  });
}

}  // namespace backlight_test
