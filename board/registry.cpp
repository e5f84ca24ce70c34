/*
 * Holds a tree of keys for each root in memory and finds keys in it by path. A change parses its
 * path, runs an edit on a copy of the tree under the lock, renders the copy as .reg text, saves
 * that text and then puts the copy in place of the tree. Reads take the same lock and hand back
 * copies, so callers hold no pointers into the tree. Loading a file and importing text share
 * apply, which replays a parsed document section by section.
 */
#include "registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "file_writes.h"
#include "reg_text.h"
#include "unique_fd.h"

namespace board {
namespace {

constexpr std::size_t kRootCount = 3;

struct RootNames {
  std::u16string_view full;
  std::u16string_view abbreviation;
};

// In the order of Root.
constexpr std::array<RootNames, kRootCount> kRoots = {{
    {u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {u"HKEY_CURRENT_USER", u"HKCU"},
    {u"HKEY_CLASSES_ROOT", u"HKCR"},
}};

// Folds the ASCII letters and leaves other characters alone, so the result does not depend on a
// locale: u'é' and u'É' stay different.
char16_t foldCase(char16_t c) {
  return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return foldCase(x) == foldCase(y); });
}

// Appends the text in UTF-16LE and a NUL.
void appendTerminated(std::string& bytes, std::u16string_view text) {
  for (char16_t c : text) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  bytes.append(2, '\0');
}

std::u16string readUtf16le(std::string_view bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the casts a byte from 0x80 up would be sign-extended where char is signed, and E9 00
    // would read as 0xFFE9 instead of 0x00E9.
    text += char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return text;
}

}  // namespace

// Outside the anonymous namespace: Registry::State holds a tree.
namespace registry_tree {

// A key owns its subtree, so erasing it from its parent's list erases everything below it.
// Equality goes down the subtree and counts the order and the case of names; State::change relies
// on it to see whether an edit did anything.
struct Key {
  std::u16string name;  // as created; empty for a root
  std::vector<NamedValue> values;
  std::vector<Key> subkeys;
  bool operator==(const Key&) const = default;
};

using Tree = std::array<Key, kRootCount>;

}  // namespace registry_tree

namespace {

using registry_tree::Key;
using registry_tree::Tree;

// Works for a Key and a const Key.
template <typename K>
K* findSubkey(K& parent, std::u16string_view name) {
  // Siblings differ by more than case, since addKey looks here before it adds, so at most one can
  // match. The pointer leads into the vector and holds until a subkey is added or erased.
  const auto found = std::ranges::find_if(parent.subkeys, [&](const Key& key) { return sameName(key.name, name); });
  return found == parent.subkeys.end() ? nullptr : &*found;
}

template <typename K>
auto* findValue(K& key, std::u16string_view name) {
  const auto found =
      std::ranges::find_if(key.values, [&](const NamedValue& value) { return sameName(value.name, name); });
  return found == key.values.end() ? nullptr : &*found;
}

// Works for a Tree and a const Tree. `shownPath` receives the path with the names as they were created.
template <typename T>
auto* findKey(T& tree, const KeyPath& path, std::u16string* shownPath = nullptr) {
  auto* key = &tree[std::size_t(path.root)];
  if (shownPath) *shownPath = rootName(path.root);
  for (std::u16string_view name : path.names) {
    key = findSubkey(*key, name);
    // Returns key, which is null here, and not nullptr, because auto* must deduce the same type
    // from both returns.
    if (!key) return key;
    // Takes the stored name, not the one asked for: hklm\drivers comes out as
    // HKEY_LOCAL_MACHINE\Drivers if the key was created as Drivers.
    if (shownPath) *shownPath += u'\\' + key->name;
  }
  return key;
}

struct AddedKey {
  Key& key;
  bool isNew;
};

// Walks down the path and adds what is missing, in the case the caller wrote. Once one name is
// missing the rest are too, so isNew tells whether the last key was created; a bare root gives
// false.
AddedKey addKey(Tree& tree, const KeyPath& path) {
  Key* key = &tree[std::size_t(path.root)];
  bool isNew = false;
  for (std::u16string_view name : path.names) {
    Key* next = findSubkey(*key, name);
    if (!next) {
      // Growing this vector can move the siblings but not the key itself, which lives in its own
      // parent's list, so going on from the new element is enough.
      next = &key->subkeys.emplace_back(Key{std::u16string(name), {}, {}});
      isNew = true;
    }
    key = next;
  }
  return {*key, isNew};
}

// The path needs at least one name, as the last one is split off here; deleteKey turns a bare root
// away first. A missing parent and a missing key both give false.
bool removeKey(Tree& tree, const KeyPath& path) {
  const KeyPath parentPath{path.root, {path.names.begin(), path.names.end() - 1}};
  Key* parent = findKey(tree, parentPath);
  return parent &&
         std::erase_if(parent->subkeys, [&](const Key& key) { return sameName(key.name, path.names.back()); }) != 0;
}

void putValue(Key& key, std::u16string_view name, Value value) {
  // An existing value is replaced in place, so it keeps its position in the enumeration and the
  // case of its first name.
  if (NamedValue* existing = findValue(key, name))
    existing->value = std::move(value);
  else
    key.values.push_back({std::u16string(name), std::move(value)});
}

bool nameFits(std::u16string_view name) {
  return name.size() <= kMaxNameLength && isWritableName(name);
}

bool pathFits(const KeyPath& path) {
  // Counts the path as written in full, not as it was given: HKLM\Drivers is 18 + 1 + 7 = 26
  // characters.
  size_t length = rootName(path.root).size();
  for (std::u16string_view name : path.names) length += 1 + name.size();
  return length <= kMaxKeyPathLength && std::ranges::all_of(path.names, nameFits);
}

// What of the document the registry cannot hold, for the import's message; empty when it holds all of it.
std::string pastTheLimits(const RegDocument& document) {
  for (const RegSection& section : document) {
    if (!pathFits(*parseKeyPath(section.key)))
      return "a key path is longer than " + std::to_string(kMaxKeyPathLength) + " characters, or a name in it than " +
             std::to_string(kMaxNameLength);
    for (const RegValueLine& line : section.values) {
      if (line.name.size() > kMaxNameLength)
        return "a value name is longer than " + std::to_string(kMaxNameLength) + " characters";
      if (line.value && line.value->data.size() > kMaxValueSize)
        return "a value holds more than " + std::to_string(kMaxValueSize) + " bytes";
    }
  }
  return {};
}

bool removeValue(Key& key, std::u16string_view name) {
  return std::erase_if(key.values, [&](const NamedValue& value) { return sameName(value.name, name); }) != 0;
}

// Sections take effect in their order, so a document can delete a key in one section and build it
// afresh in a later one. Deleting a key or value that is not there counts as done, which is why
// both results are dropped.
void apply(Tree& tree, const RegDocument& document) {
  for (const RegSection& section : document) {
    const KeyPath path = parseKeyPath(section.key).value();  // the parser has checked it
    if (section.remove) {
      removeKey(tree, path);
      continue;
    }
    Key& key = addKey(tree, path).key;
    for (const RegValueLine& line : section.values) {
      if (line.value)
        putValue(key, line.name, *line.value);
      else
        removeValue(key, line.name);
    }
  }
}

void addSections(RegDocument& document, const Key& key, const std::u16string& path) {
  // The recursion below appends to the same vector and may move its elements, so this reference is
  // lost with the first subkey; the values go in before that.
  RegSection& section = document.emplace_back(RegSection{path, false, {}});
  for (const NamedValue& value : key.values) section.values.push_back({value.name, value.value});
  for (const Key& subkey : key.subkeys) addSections(document, subkey, path + u'\\' + subkey.name);
}

std::string wholeText(const Tree& tree) {
  RegDocument document;
  for (std::size_t root = 0; root < kRootCount; ++root)
    addSections(document, tree[root], std::u16string(kRoots[root].full));
  return formatRegText(document);
}

std::runtime_error readError(const std::filesystem::path& file) {
  return std::runtime_error("cannot read the registry file " + file.string() + ": " + std::strerror(errno));
}

// The contents of the file, or nothing when it does not exist.
std::optional<std::string> readFile(const std::filesystem::path& file) {
  const posix::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    // A file that exists but cannot be opened must throw: taken for a missing one, it would be
    // replaced by the defaults.
    if (errno == ENOENT) return std::nullopt;
    throw readError(file);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
    if (count == 0) return text;
    if (count < 0 && errno != EINTR) throw readError(file);
    if (count > 0) text.append(buffer, std::size_t(count));
  }
}

}  // namespace

Value dwordValue(std::uint32_t number) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += char((number >> shift) & 0xFF);
  return {REG_DWORD, std::move(bytes)};
}

Value stringValue(std::u16string_view text) {
  Value value{REG_SZ, {}};
  appendTerminated(value.data, text);
  return value;
}

Value multiStringValue(const std::vector<std::u16string>& strings) {
  Value value{REG_MULTI_SZ, {}};
  for (const std::u16string& text : strings) appendTerminated(value.data, text);
  // The empty string closes the list: a and b give a, NUL, b, NUL, NUL, which is 10 bytes; an
  // empty list gives the 2 bytes of one NUL.
  appendTerminated(value.data, {});
  return value;
}

Value binaryValue(std::string bytes) {
  return {REG_BINARY, std::move(bytes)};
}

std::optional<std::uint32_t> asDword(const Value& value) {
  if (value.type != REG_DWORD || value.data.size() != 4) return std::nullopt;
  std::uint32_t number = 0;
  for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
  return number;
}

std::optional<std::u16string> asString(const Value& value) {
  if (value.type != REG_SZ) return std::nullopt;
  std::u16string text = readUtf16le(value.data);
  // find gives npos when there is no NUL, and min then keeps the whole text, so an unterminated
  // string can be read too.
  text.resize(std::min(text.size(), text.find(u'\0')));
  return text;
}

std::optional<std::vector<std::u16string>> asMultiString(const Value& value) {
  if (value.type != REG_MULTI_SZ) return std::nullopt;
  const std::u16string text = readUtf16le(value.data);
  std::vector<std::u16string> strings;
  // An empty string or the end of the data ends the list. For a, NUL, b, NUL, NUL, start goes 0,
  // 2, 4 and stops there; a last string without its NUL is still taken.
  for (std::size_t start = 0; start < text.size() && text[start] != u'\0';) {
    const std::size_t end = std::min(text.size(), text.find(u'\0', start));
    strings.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

std::u16string_view rootName(Root root) {
  return kRoots[std::size_t(root)].full;
}

std::optional<KeyPath> parseKeyPath(std::u16string_view path) {
  std::vector<std::u16string_view> names;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.size(), path.find(u'\\', start));
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (names.empty()) return std::nullopt;
  for (std::size_t root = 0; root < kRootCount; ++root) {
    if (sameName(names.front(), kRoots[root].full) || sameName(names.front(), kRoots[root].abbreviation)) {
      names.erase(names.begin());
      return KeyPath{Root(root), std::move(names)};
    }
  }
  return std::nullopt;
}

struct Registry::State {
  std::filesystem::path file;  // empty: in memory only
  std::mutex mutex;
  Tree tree;
  std::size_t textSize = wholeText(Tree{}).size();  // of tree's whole text

  // Edits a copy of the tree, which becomes the registry only once it is saved: a change is made whole
  // and durable, or not at all.
  template <typename Edit>
  Win32Error change(Edit edit) {
    const std::lock_guard lock(mutex);
    // An edit may fail after it has changed something; the copy is then thrown away.
    Tree next = tree;
    if (const Win32Error status = edit(next); status != ERROR_SUCCESS) return status;
    // An edit that leaves the tree equal, such as setting a value to what it already holds,
    // succeeds without a write.
    if (next == tree) return ERROR_SUCCESS;
    const std::string text = wholeText(next);
    // A registry kept past the bound (from before there was one) may still shrink.
    if (text.size() > kMaxRegistryText && text.size() > textSize) return ERROR_DISK_FULL;
    if (!file.empty() && !posix::replaceFile(file, text)) return ERROR_REGISTRY_IO_FAILED;
    // Comes after the save, so that readers go on seeing the old tree when the write fails.
    tree = std::move(next);
    textSize = text.size();
    return ERROR_SUCCESS;
  }

  // What `read` finds in the key, under the lock; empty when there is no such key.
  template <typename Read>
  auto inKey(std::u16string_view key, Read read) {
    using Result = decltype(read(std::declval<const Key&>()));
    // A path that cannot be parsed reads like a missing key. What the callback returns must be a
    // value of its own, not a pointer into the tree, since the lock is gone when this returns.
    const std::optional<KeyPath> path = parseKeyPath(key);
    if (!path) return Result();
    const std::lock_guard lock(mutex);
    const Key* found = findKey(std::as_const(tree), *path);
    return found ? read(*found) : Result();
  }
};

Registry::Registry() : state_(std::make_unique<State>()) {}

Registry::Registry(std::filesystem::path file, std::string_view defaultsText) : Registry() {
  // What a save that was cut short left; the file itself is whole, the old one or the new one.
  std::filesystem::path temporary = file;
  std::error_code ignored;
  std::filesystem::remove(temporary += ".tmp", ignored);
  const std::optional<std::string> saved = readFile(file);
  // The board ends every line it saves: a file whose last line has no end was cut, and its last value
  // (dword:000 of dword:00000032) may read as another.
  if (saved && !saved->empty() && saved->back() != '\n')
    throw std::runtime_error("registry file " + file.string() + ", line " +
                             std::to_string(std::ranges::count(*saved, '\n') + 1) +
                             ": the file ends inside this line; it was cut short");
  const RegTextParse parsed = parseRegText(saved ? *saved : defaultsText);
  if (parsed.error) {
    throw std::runtime_error((saved ? "registry file " + file.string() : std::string("registry defaults")) + ", line " +
                             std::to_string(parsed.error->line) + ": " + parsed.error->message);
  }
  // Goes past change, as no other thread can have the object yet. The size bound is not checked
  // here, so a saved file over it still loads, and textSize then lets it shrink.
  apply(state_->tree, parsed.document);
  const std::string text = wholeText(state_->tree);
  state_->textSize = text.size();
  if (!saved && !posix::replaceFile(file, text))
    throw std::runtime_error("cannot write the registry file " + file.string());
  state_->file = std::move(file);
}

Registry::~Registry() = default;

Registry::Created Registry::createKey(std::u16string_view key) {
  const std::optional<KeyPath> path = parseKeyPath(key);
  if (!path || !pathFits(*path)) return {ERROR_INVALID_PARAMETER, false};
  bool isNew = false;
  const Win32Error status = state_->change([&](Tree& tree) {
    isNew = addKey(tree, *path).isNew;
    return ERROR_SUCCESS;
  });
  // The edit sets isNew before the save is tried, so a failed save has to clear it.
  return {status, status == ERROR_SUCCESS && isNew};
}

bool Registry::keyExists(std::u16string_view key) const {
  return state_->inKey(key, [](const Key&) { return true; });
}

Win32Error Registry::deleteKey(std::u16string_view key) {
  const std::optional<KeyPath> path = parseKeyPath(key);
  if (!path || path->names.empty()) return ERROR_INVALID_PARAMETER;
  return state_->change([&](Tree& tree) { return removeKey(tree, *path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
}

Win32Error Registry::setValue(std::u16string_view key, std::u16string_view name, Value value) {
  const std::optional<KeyPath> path = parseKeyPath(key);
  if (!path || !nameFits(name) || value.data.size() > kMaxValueSize) return ERROR_INVALID_PARAMETER;
  return state_->change([&](Tree& tree) {
    Key* found = findKey(tree, *path);
    if (!found) return ERROR_FILE_NOT_FOUND;
    // The value can be moved out because change runs the edit at most once.
    putValue(*found, name, std::move(value));
    return ERROR_SUCCESS;
  });
}

std::optional<Value> Registry::getValue(std::u16string_view key, std::u16string_view name) const {
  return state_->inKey(key, [&](const Key& found) -> std::optional<Value> {
    const NamedValue* value = findValue(found, name);
    if (!value) return std::nullopt;
    return value->value;
  });
}

Win32Error Registry::deleteValue(std::u16string_view key, std::u16string_view name) {
  const std::optional<KeyPath> path = parseKeyPath(key);
  if (!path) return ERROR_INVALID_PARAMETER;
  return state_->change([&](Tree& tree) {
    Key* found = findKey(tree, *path);
    return found && removeValue(*found, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

std::optional<std::u16string> Registry::subkeyName(std::u16string_view key, std::size_t index) const {
  return state_->inKey(key, [&](const Key& found) -> std::optional<std::u16string> {
    // Positions close up after a deletion: once subkey 0 is gone, the former subkey 1 answers to
    // index 0.
    if (index >= found.subkeys.size()) return std::nullopt;
    return found.subkeys[index].name;
  });
}

std::optional<NamedValue> Registry::valueAt(std::u16string_view key, std::size_t index) const {
  return state_->inKey(key, [&](const Key& found) -> std::optional<NamedValue> {
    if (index >= found.values.size()) return std::nullopt;
    return found.values[index];
  });
}

std::optional<std::string> Registry::exportText(std::u16string_view key) const {
  const std::lock_guard lock(state_->mutex);
  // An empty text means the whole registry, but a path of backslashes alone has no root and gives
  // nothing.
  if (key.empty()) return wholeText(state_->tree);
  const std::optional<KeyPath> path = parseKeyPath(key);
  std::u16string shownPath;
  const Key* found = path ? findKey(std::as_const(state_->tree), *path, &shownPath) : nullptr;
  if (!found) return std::nullopt;
  RegDocument document;
  addSections(document, *found, shownPath);
  return formatRegText(document);
}

ImportResult Registry::importText(std::string_view text) {
  const RegTextParse parsed = parseRegText(text);
  if (parsed.error) return {ERROR_INVALID_PARAMETER, parsed.error->line, parsed.error->message};
  if (std::string refused = pastTheLimits(parsed.document); !refused.empty())
    return {ERROR_INVALID_PARAMETER, 0, refused};
  const Win32Error status = state_->change([&](Tree& tree) {
    apply(tree, parsed.document);
    return ERROR_SUCCESS;
  });
  return {status, 0, status == ERROR_SUCCESS ? "" : "cannot write the registry file"};
}

}  // namespace board
