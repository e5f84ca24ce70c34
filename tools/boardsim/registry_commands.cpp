// boardsim reg: the board's registry through the platform's own registry calls, with .reg text in and out.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "board_dir.h"
#include "client_port.h"
#include "commands.h"
#include "reg_text.h"
#include "text.h"
#include <windows.h>

namespace {

// Carries out the reg verbs, from argument text to registry calls or one board request, and back
// to printed text. A key argument goes through splitKey into a KeyName, which the helpers turn
// into a root handle and a path below it. Export and query have collect fill a RegDocument and
// print it only once it is complete; set and delete open one key, change it and close it. Import
// makes no registry call: it sends the file's text to the board in a single request. Helpers hand
// Win32 statuses upward, and the verb functions turn them into messages and an exit status.
constexpr const char* kUsage =
    "usage: boardsim reg import FILE | export [KEY] | query KEY [VALUE] |\n"
    "                    set KEY VALUE (dword|sz|multi_sz|binary) DATA... | delete KEY [VALUE]\n"
    "KEY is written with its root, as in .reg files: HKEY_CURRENT_USER\\ControlPanel\\BackLight";

// A file travels in one request, with room for the request's own fields.
constexpr size_t kMaxImport = ce::wire::kMaxTransfer;

// A key as a root and the path below it; an empty subKey is the root itself.
struct KeyName {
  board::Root root;
  std::u16string subKey;

  HKEY handle() const {
    // Indexed by the value of board::Root, so the order here must stay that of the enum.
    static const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT};
    return roots[static_cast<size_t>(root)];
  }
  std::u16string path() const {
    std::u16string path(board::rootName(root));
    return subKey.empty() ? path : path + u"\\" + subKey;
  }
  // The root's empty subKey gets no backslash before the name: "ControlPanel" under a root stays
  // "ControlPanel", and "BackLight" under that gives "ControlPanel\BackLight". A leading backslash
  // would make it another path.
  KeyName child(std::u16string_view name) const {
    return {root, subKey.empty() ? std::u16string(name) : subKey + u"\\" + std::u16string(name)};
  }
};

// Reads a key argument by the .reg rules and joins its names again through child; nullopt when
// parseKeyPath does not take it.
std::optional<KeyName> splitKey(const std::string& text) {
  std::u16string path = ce::utf8ToUtf16(text);
  std::optional<board::KeyPath> parsed = board::parseKeyPath(path);
  if (!parsed) return std::nullopt;
  KeyName name{parsed->root, {}};
  for (std::u16string_view part : parsed->names) name = name.child(part);
  return name;
}

// A key of the board, open for reading and closed when done.
class OpenKey {
 public:
  explicit OpenKey(const KeyName& key)
      : status_(RegOpenKeyExW(key.handle(), key.subKey.c_str(), 0, KEY_READ, &handle_)) {}
  // The handle is closed only if the open succeeded; otherwise there is nothing to close.
  ~OpenKey() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(handle_);
  }
  // A copy would close the same handle a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  LONG status() const { return status_; }
  HKEY handle() const { return handle_; }

 private:
  // Must stay declared before status_: members are initialised in this order, and the open that
  // sets status_ writes handle_. The other way round, the nullptr here would wipe out the opened
  // handle.
  HKEY handle_ = nullptr;
  LONG status_;
};

// Why a listing stopped: the key it was in, and the status.
struct Failure {
  std::u16string key;
  LONG status = ERROR_SUCCESS;
};

// The value at `index`, its name grown as the board asks; ERROR_NO_MORE_ITEMS past the last.
LONG valueAt(HKEY key, DWORD index, board::RegValueLine& line) {
  std::u16string name(board::kMaxNameLength + 1, u'\0');
  std::string data;
  for (;;) {
    // Both lengths are in and out, so each round sets them again from the buffers. The data starts
    // empty: for a 4-byte dword the first call answers ERROR_MORE_DATA with size 4, and the second
    // one fills it.
    DWORD nameLength = static_cast<DWORD>(name.size()), type = 0, size = static_cast<DWORD>(data.size());
    LONG status = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_MORE_DATA) {
      // The name's length (with its NUL) comes back when the name did not fit; the data's size otherwise.
      if (nameLength > name.size()) name.resize(nameLength);
      if (size > data.size()) data.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    data.resize(size);
    // On success the length comes back without the NUL, so this cuts the padding off the name as
    // the line above does for the data.
    name.resize(nameLength);
    line = {name, board::Value{type, data}};
    return ERROR_SUCCESS;
  }
}

// Like valueAt, for a subkey's name alone. It asks again only when the board wants more than the
// buffer has, so the loop grows the name each time or ends. After a failure the name holds
// padding, not a subkey.
LONG subkeyAt(HKEY key, DWORD index, std::u16string& name) {
  name.assign(board::kMaxNameLength + 1, u'\0');
  for (;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    LONG status = RegEnumKeyExW(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA && nameLength > name.size()) {
      name.resize(nameLength);
      continue;
    }
    if (status == ERROR_SUCCESS) name.resize(nameLength);
    return status;
  }
}

// Reads the key's values and, when `recursive`, its subkeys' into sections of a .reg document: all of
// them, or the first failure.
Failure collect(const KeyName& key, bool recursive, board::RegDocument& document) {
  // The subkeys' names are gathered first and visited after the block below has closed this key,
  // so the recursion holds one key open at a time, however deep the tree.
  std::vector<std::u16string> children;
  {
    OpenKey opened(key);
    if (opened.status()) return {key.path(), opened.status()};
    board::RegSection section{key.path(), false, {}};
    for (DWORD index = 0;; ++index) {
      board::RegValueLine line;
      LONG status = valueAt(opened.handle(), index, line);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status) return {key.path(), status};
      section.values.push_back(std::move(line));
    }
    // Added before the subkeys are visited, so a parent precedes its children in the text, and
    // query finds its key in document.front().
    document.push_back(std::move(section));
    for (DWORD index = 0; recursive; ++index) {
      std::u16string name;
      LONG status = subkeyAt(opened.handle(), index, name);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status) return {key.path(), status};
      children.push_back(std::move(name));
    }
  }
  // The first failure is passed up unchanged, so it names the subkey that failed and not the key
  // the listing began with.
  for (const auto& child : children)
    if (Failure failed = collect(key.child(child), true, document); failed.status) return failed;
  return {};
}

int failed(const std::string& command, const Failure& failure) {
  return fail(command, ce::utf16ToUtf8(failure.key) + ": " + win32ErrorName(static_cast<DWORD>(failure.status)));
}

// The document's text from its first key on, without the file header; with `valuesOnly`, its value
// lines alone.
std::string sectionText(const board::RegDocument& document, bool valuesOnly) {
  std::string text = board::formatRegText(document);
  text.erase(0, text.find('['));
  // Drops the key's own line with its newline, which is the first one left once the header is
  // gone.
  if (valuesOnly) text.erase(0, text.find('\n') + 1);
  while (text.size() > 1 && text.ends_with("\n\n")) text.pop_back();
  return text;
}

int exportKeys(const Arguments& args) {
  board::RegDocument document;
  if (args.empty()) {
    // Both roots go into one document, printed once at the end; a failure in the second prints
    // nothing of the first. HKEY_CLASSES_ROOT is exported only when named as KEY.
    for (board::Root root : {board::Root::localMachine, board::Root::currentUser})
      if (Failure failure = collect({root, {}}, true, document); failure.status) return failed("reg export", failure);
  } else {
    auto key = splitKey(args[0]);
    if (!key) return fail("reg export", "not a key: " + args[0]);
    if (Failure failure = collect(*key, true, document); failure.status) return failed("reg export", failure);
  }
  std::cout << board::formatRegText(document);
  return 0;
}

int query(const Arguments& args) {
  if (args.empty() || args.size() > 2) return fail("reg query", kUsage);
  auto key = splitKey(args[0]);
  if (!key) return fail("reg query", "not a key: " + args[0]);
  board::RegDocument document;
  if (Failure failure = collect(*key, false, document); failure.status) return failed("reg query", failure);
  if (args.size() == 2) {
    auto& values = document.front().values;
    std::u16string wanted = ce::utf8ToUtf16(args[1]);
    // _wcsicmp gives nonzero for names that differ, so this keeps the value whose name matches
    // without regard to case.
    std::erase_if(values, [&](const board::RegValueLine& line) { return _wcsicmp(line.name.c_str(), wanted.c_str()); });
    if (values.empty()) return fail("reg query", args[1] + ": not found in " + args[0]);
  }
  std::cout << sectionText(document, args.size() == 2);
  return 0;
}

// Makes a value from the operands after the type word: multi_sz takes one string from each, the
// other types exactly one operand. Unknown types and data that does not read give nullopt.
std::optional<board::Value> parseData(const std::string& type, const Arguments& data) {
  if (type == "multi_sz") {
    std::vector<std::u16string> strings;
    for (const auto& item : data) strings.push_back(ce::utf8ToUtf16(item));
    return board::multiStringValue(strings);
  }
  if (data.size() != 1) return std::nullopt;
  if (type == "sz") return board::stringValue(ce::utf8ToUtf16(data[0]));
  if (type == "dword") {
    std::u16string text = ce::utf8ToUtf16(data[0]);
    WCHAR* end = nullptr;
    // wcstoul sets errno on overflow but does not clear it, so an ERANGE left from before would
    // refuse a good number.
    errno = 0;
    // Base 0 takes the prefix into account: "16", "0x10" and "020" all give 16. Text left at end,
    // as in "16x", is refused, and so is an empty string, which would otherwise read as 0.
    ULONG number = wcstoul(text.c_str(), &end, 0);
    if (text.empty() || *end || errno == ERANGE) return std::nullopt;
    return board::dwordValue(number);
  }
  if (type == "binary") {
    // Commas and spaces are dropped before the digits are paired: "01,a0 ff" becomes "01a0ff" and
    // then three bytes. An odd number of digits is refused.
    std::string bytes, hex;
    for (char c : data[0])
      if (std::isxdigit(static_cast<unsigned char>(c)))
        hex.push_back(c);
      else if (c != ',' && c != ' ')
        return std::nullopt;
    if (hex.size() % 2) return std::nullopt;
    for (size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return board::binaryValue(bytes);
  }
  return std::nullopt;
}

// Creates the key if it is missing, so set works on a path that does not exist yet. If storing the
// value then fails, the key stays.
LONG setValue(const KeyName& key, std::u16string_view name, const board::Value& value) {
  HKEY handle;
  if (LONG status =
          RegCreateKeyExW(key.handle(), key.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr))
    return status;
  LONG status = RegSetValueExW(handle, std::u16string(name).c_str(), 0, value.type,
                               reinterpret_cast<const BYTE*>(value.data.data()), static_cast<DWORD>(value.data.size()));
  RegCloseKey(handle);
  return status;
}

int set(const Arguments& args) {
  if (args.size() < 4) return fail("reg set", kUsage);
  auto key = splitKey(args[0]);
  if (!key) return fail("reg set", "not a key: " + args[0]);
  // The data is read before any registry call, so an operand that does not fit its type leaves no
  // new key behind.
  auto value = parseData(args[2], Arguments(args.begin() + 3, args.end()));
  if (!value) return fail("reg set", "cannot read the data as " + args[2]);
  if (LONG status = setValue(*key, ce::utf8ToUtf16(args[1]), *value))
    return fail("reg set", args[0] + ": " + win32ErrorName(static_cast<DWORD>(status)));
  return 0;
}

// Opens the parent and deletes the last name under it: "ControlPanel\BackLight" splits into
// "ControlPanel" and "BackLight", while a name without a backslash has the root as its parent. The
// caller has already refused a bare root.
LONG deleteKey(const KeyName& key) {
  size_t split = key.subKey.rfind(u'\\');
  KeyName parent{key.root, split == std::u16string::npos ? u"" : key.subKey.substr(0, split)};
  std::u16string name = split == std::u16string::npos ? key.subKey : key.subKey.substr(split + 1);
  HKEY handle;
  if (LONG status = RegOpenKeyExW(parent.handle(), parent.subKey.c_str(), 0, KEY_ALL_ACCESS, &handle)) return status;
  LONG status = RegDeleteKeyW(handle, name.c_str());
  RegCloseKey(handle);
  return status;
}

// Opens the key without creating it, unlike setValue: a missing key is reported and not made.
LONG deleteValue(const KeyName& key, std::u16string_view name) {
  HKEY handle;
  if (LONG status = RegOpenKeyExW(key.handle(), key.subKey.c_str(), 0, KEY_ALL_ACCESS, &handle)) return status;
  LONG status = RegDeleteValueW(handle, std::u16string(name).c_str());
  RegCloseKey(handle);
  return status;
}

int remove(const Arguments& args) {
  if (args.empty() || args.size() > 2) return fail("reg delete", kUsage);
  auto key = splitKey(args[0]);
  // A root is refused in both forms, even when only a value directly in it is named.
  if (!key || key->subKey.empty()) return fail("reg delete", "not a key below a root: " + args[0]);
  LONG status = args.size() == 2 ? deleteValue(*key, ce::utf8ToUtf16(args[1])) : deleteKey(*key);
  return status ? fail("reg delete", args[0] + ": " + win32ErrorName(static_cast<DWORD>(status))) : 0;
}

// The board applies the file whole or not at all: a failure, or a kill of either side, leaves no part of it.
int import(const Arguments& args) {
  if (args.size() != 1) return fail("reg import", kUsage);
  std::ifstream file(args[0], std::ios::binary);
  if (!file) return fail("reg import", "cannot read " + args[0]);
  const std::string contents = readUpTo(file, kMaxImport);
  if (file.bad()) return fail("reg import", "cannot read " + args[0]);
  // This can catch a file that is too long only while readUpTo returns more than kMaxImport bytes
  // for one; a result cut to the limit would be imported as if complete.
  if (contents.size() > kMaxImport)
    return fail("reg import", args[0] + " has more than " + std::to_string(kMaxImport) +
                                  " bytes, the most the board takes at once; nothing was imported");
  std::string why;
  auto board = ce::ClientPort::connect(ce::boardDirectory(), &why);
  if (!board) return fail("reg import", why);
  ce::wire::call::RegImport::Answer answer;
  const ce::Reply reply = board->importRegistry(contents, answer);
  if (reply.value) return 0;
  // With the connection lost, the outcome is unknown here, so this message must not claim that
  // nothing was imported as the last one does.
  if (reply.error == ERROR_DEV_NOT_EXIST)
    return fail("reg import", "the board went away before it answered; " + args[0] +
                                  " is imported whole or not at all (boardsim reg export shows which)");
  if (answer.message.empty()) return fail("reg import", args[0] + ": " + win32ErrorName(reply.error));
  const std::string where = answer.line ? ":" + std::to_string(answer.line) : "";
  return fail("reg import", args[0] + where + ": " + answer.message + "; nothing was imported");
}

}  // namespace

// Any verb other than the four tested runs remove, so the caller must let through only known
// verbs.
int regCommand(const std::string& verb, const Arguments& operands) {
  if (!boardReachable()) return 1;
  if (verb == "import") return import(operands);
  if (verb == "export") return exportKeys(operands);
  if (verb == "query") return query(operands);
  if (verb == "set") return set(operands);
  return remove(operands);
}
