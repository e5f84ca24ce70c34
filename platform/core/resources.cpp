// Resources: the .res file a module carries, as the resource compiler writes it, read in place.
#include "resources.h"

#include <algorithm>
#include <cstring>

#include "text.h"
#include "thread_state.h"

namespace ce {
namespace {

// Walks a module's resource bytes in place and answers lookups from them. A lookup takes the span
// from moduleResources, parses it afresh and caches nothing, so a handle must stand on its own: it
// is the address of the entry's header in the module's bytes. FindResourceW and FindResourceExW
// choose an entry and return that address; LoadResource and SizeofResource parse again and look
// for the entry with the same address. LoadStringW does both steps in one call.
// parseDialogTemplate works apart from the lookups, on bytes its caller supplies, with the same
// bounds-checked Reader.
constexpr WORD kOrdinal = 0xFFFF;
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Little-endian reads over a span, which fail instead of running past its end.
class Reader {
 public:
  // The start must not exceed the span's size: the checks subtract it from the size unsigned, and
  // the reads keep it within the span afterwards.
  explicit Reader(std::span<const BYTE> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

  bool word(WORD& value) { return take(&value, sizeof value); }
  bool dword(DWORD& value) { return take(&value, sizeof value); }
  bool shortValue(SHORT& value) { return take(&value, sizeof value); }
  // A zero-terminated UTF-16 text.
  bool text(std::u16string& value) {
    value.clear();
    for (WORD c; word(c);) {
      if (c == 0) return true;
      value.push_back(static_cast<char16_t>(c));
    }
    return false;
  }
  // A number (0xFFFF and the number) or a text; `noneMarker`: a lone 0 means none (stored as 0).
  bool id(ResourceId& value, bool noneMarker) {
    WORD first;
    if (!word(first)) return false;
    if (first == kOrdinal) {
      WORD number;
      if (!word(number)) return false;
      value = number;
      return true;
    }
    if (first == 0 && noneMarker) {
      value = WORD{0};
      return true;
    }
    // The word just read is the text's first character, so step back and let text() read it again.
    // Without noneMarker a lone 0 therefore becomes an empty text.
    at_ -= sizeof first;
    std::u16string name;
    if (!text(name)) return false;
    value = std::move(name);
    return true;
  }
  bool bytes(std::size_t count, std::vector<BYTE>& value) {
    // Comparing with what is left, rather than adding count to the position, cannot overflow.
    if (count > bytes_.size() - at_) return false;
    value.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return true;
  }
  // Rounds the position up, counted from the start of the span and not from the memory address:
  // with unit 4, 5 becomes 8 and 8 stays 8.
  bool alignTo(std::size_t unit) {
    const std::size_t aligned = (at_ + unit - 1) / unit * unit;
    if (aligned > bytes_.size()) return false;
    at_ = aligned;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  bool take(void* value, std::size_t size) {
    if (size > bytes_.size() - at_) return false;
    std::memcpy(value, bytes_.data() + at_, size);  // the board and this host are little-endian
    at_ += size;
    return true;
  }

  std::span<const BYTE> bytes_;
  std::size_t at_;
};

// Reads the entry at start; next is set only on success.
std::optional<ResourceEntry> readEntry(std::span<const BYTE> file, std::size_t start, std::size_t& next) {
  Reader reader(file, start);
  DWORD dataSize, headerSize, dataVersion, version, characteristics;
  WORD memoryFlags;
  ResourceEntry entry;
  if (!reader.dword(dataSize) || !reader.dword(headerSize) || !reader.id(entry.type, false) ||
      !reader.id(entry.name, false) || !reader.alignTo(4) || !reader.dword(dataVersion) || !reader.word(memoryFlags) ||
      !reader.word(entry.language) || !reader.dword(version) || !reader.dword(characteristics))
    return std::nullopt;
  const std::size_t left = file.size() - start;
  // The header must cover at least the fields read above; with numeric type and name that is 8 + 4
  // + 4 + 16 = 32 bytes. headerSize is checked against left first, so that left - headerSize
  // cannot wrap.
  if (headerSize < reader.at() - start || headerSize > left || dataSize > left - headerSize) return std::nullopt;
  // The data begins where headerSize says, which may be beyond the last field read.
  entry.data = file.subspan(start + headerSize, dataSize);
  entry.header = file.data() + start;
  // Entries start on multiples of 4: start 32, header 32 and 5 bytes of data end at 69, so the
  // next is at 72. After an unpadded last entry this may lie past the end, which simply ends the
  // caller's loop.
  next = (start + headerSize + dataSize + 3) / 4 * 4;
  return entry;
}

// A number matches only a number and a text only a text, the latter without regard to case.
bool sameId(const ResourceId& id, LPCWSTR wanted) {
  if (IS_INTRESOURCE(wanted)) {
    const WORD* number = std::get_if<WORD>(&id);
    return number && *number == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wanted));
  }
  const std::u16string* name = std::get_if<std::u16string>(&id);
  return name && _wcsicmp(name->c_str(), wanted) == 0;
}

// The handle is only compared, never dereferenced, so one that belongs to no entry is just not
// found. The returned copy outlives the parsed list because its data span points into the module's
// bytes.
std::optional<ResourceEntry> entryAt(HMODULE module, const void* header) {
  const auto entries = parseResourceFile(moduleResources(module));
  if (!entries) return std::nullopt;
  for (const ResourceEntry& entry : *entries)
    if (entry.header == header) return entry;
  return std::nullopt;
}

// With `language` set, only that language; else the user's, then a neutral one, then the first.
HRSRC find(HMODULE module, LPCWSTR type, LPCWSTR name, std::optional<WORD> language) {
  const auto entries = parseResourceFile(moduleResources(module));
  if (!entries || entries->empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const ResourceEntry* best = nullptr;
  bool typeSeen = false, nameSeen = false;
  // Lower is better. The low 10 bits are the primary language, so a neutral entry counts whatever
  // its sublanguage.
  const auto rank = [](WORD lang) { return lang == kEnglishUs ? 0 : (lang & 0x3FF) == LANG_NEUTRAL ? 1 : 2; };
  for (const ResourceEntry& entry : *entries) {
    if (!sameId(entry.type, type)) continue;
    typeSeen = true;
    if (!sameId(entry.name, name)) continue;
    nameSeen = true;
    // Without a language, the strict comparison keeps the first of equally ranked entries: German
    // (2), neutral (1), then US English (0) replace each other in turn, but a second neutral one
    // would not. With a language, the last match stays.
    if (language ? entry.language == *language : !best || rank(entry.language) < rank(best->language)) best = &entry;
  }
  if (!best) {
    // The error tells how far the match got: no such type, no such name under it, or only other
    // languages.
    SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                             : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<BYTE*>(best->header));
}

}  // namespace

// One malformed entry discards the whole result, while an empty file gives an empty list.
std::optional<std::vector<ResourceEntry>> parseResourceFile(std::span<const BYTE> file) {
  std::vector<ResourceEntry> entries;
  for (std::size_t at = 0; at < file.size();) {
    std::size_t next = 0;
    auto entry = readEntry(file, at, next);
    if (!entry) return std::nullopt;
    // The file begins with an empty entry that only marks it as 32-bit.
    const WORD* type = std::get_if<WORD>(&entry->type);
    if (!(type && *type == 0 && entry->data.empty())) entries.push_back(std::move(*entry));
    at = next;
  }
  return entries;
}

std::span<const BYTE> moduleResources(HMODULE module) {
  // A failed symbol lookup changes the last error; restoring it keeps a module without resources
  // from leaving that trace, and the callers set their own code.
  const DWORD error = GetLastError();
  const auto* begin = reinterpret_cast<const BYTE*>(GetProcAddressW(module, u"ce_resources"));
  const auto* end = reinterpret_cast<const BYTE*>(GetProcAddressW(module, u"ce_resources_end"));
  SetLastError(error);
  if (!begin || !end || end < begin) return {};
  return {begin, end};
}

std::optional<DialogTemplate> parseDialogTemplate(std::span<const BYTE> bytes) {
  Reader reader(bytes);
  DialogTemplate dialog;
  WORD count;
  if (!reader.dword(dialog.style) || !reader.dword(dialog.exStyle)) return std::nullopt;
  // The extended form opens with the words 1 and 0xFFFF, which read as one little-endian DWORD
  // give 0xFFFF0001.
  if ((dialog.style & 0xFFFF) == 1 && (dialog.style >> 16) == 0xFFFF) return std::nullopt;  // DLGTEMPLATEEX
  if (!reader.word(count) || !reader.shortValue(dialog.x) || !reader.shortValue(dialog.y) ||
      !reader.shortValue(dialog.cx) || !reader.shortValue(dialog.cy) || !reader.id(dialog.menu, true) ||
      !reader.id(dialog.className, true) || !reader.text(dialog.title))
    return std::nullopt;
  // The font fields exist only with this style bit; reading them without it would shift every item
  // after them.
  if (dialog.style & DS_SETFONT) {
    std::pair<WORD, std::u16string> font;
    if (!reader.word(font.first) || !reader.text(font.second)) return std::nullopt;
    dialog.font = std::move(font);
  }
  for (WORD i = 0; i < count; ++i) {
    DialogItem item;
    WORD extra;
    // Each item starts on a multiple of 4 from the template's start. Aligning before an item, not
    // after it, means the last one needs no padding.
    if (!reader.alignTo(4) || !reader.dword(item.style) || !reader.dword(item.exStyle) || !reader.shortValue(item.x) ||
        !reader.shortValue(item.y) || !reader.shortValue(item.cx) || !reader.shortValue(item.cy) ||
        !reader.word(item.id) || !reader.id(item.className, false) || !reader.id(item.text, false) ||
        !reader.word(extra) || !reader.bytes(extra, item.creationData))
      return std::nullopt;
    dialog.items.push_back(std::move(item));
  }
  return dialog;
}

}  // namespace ce

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  ce::checkpoint();
  // This function takes the name before the type, find the type before the name. Both are LPCWSTR,
  // so a swap would compile unnoticed.
  return ce::find(module, type, name, std::nullopt);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  ce::checkpoint();
  return ce::find(module, type, name, language);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  ce::checkpoint();
  const auto entry = ce::entryAt(module, resource);
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Nothing is allocated: the handle is the address of the data inside the module.
  return const_cast<BYTE*>(entry->data.data());
}

LPVOID LockResource(HGLOBAL data) {
  return data;
}

// An entry without data also gives 0; the failure path is the one that sets an error here.
DWORD SizeofResource(HMODULE module, HRSRC resource) {
  ce::checkpoint();
  const auto entry = ce::entryAt(module, resource);
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(entry->data.size());
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  ce::checkpoint();
  if (!buffer || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Strings come in blocks of 16, block n + 1 holding ids 16n to 16n + 15, each a count and its chars.
  const HRSRC block = ce::find(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), std::nullopt);
  // When no block is found, find has already set the last error, so the path below leaves it
  // alone.
  const auto entry = block ? ce::entryAt(instance, block) : std::nullopt;
  if (!entry) {
    if (bufferMax > 0) buffer[0] = 0;
    return 0;
  }
  const std::span<const BYTE> data = entry->data;
  std::size_t at = 0;
  WORD length = 0;
  // The strings have no index, so the counts before the wanted one must be walked. Id 37 is in
  // block 3 at index 5: five strings are skipped and the sixth count is kept.
  for (UINT index = 0; index <= (id & 15); ++index) {
    if (index) at += 2 + 2 * std::size_t{length};
    if (at + 2 > data.size()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      if (bufferMax > 0) buffer[0] = 0;
      return 0;
    }
    std::memcpy(&length, data.data() + at, 2);
  }
  // A count of 0 marks an id without a string, so it is reported as not found, like a string cut
  // short by the end of the block.
  if (at + 2 + 2 * std::size_t{length} > data.size() || length == 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (bufferMax > 0) buffer[0] = 0;
    return 0;
  }
  const BYTE* chars = data.data() + at + 2;
  // Here buffer is really the address of a pointer. The string has no terminator, since the next
  // count follows it directly, so the returned length is its only bound.
  if (bufferMax == 0) {
    // The string in place; the resource stays where the module keeps it.
    *reinterpret_cast<const WCHAR**>(buffer) = reinterpret_cast<const WCHAR*>(chars);
    return length;
  }
  // One place is kept for the terminator: 10 characters into a buffer of 8 copy 7, and 7 is
  // returned.
  const int copied = std::min<int>(length, bufferMax - 1);
  std::memcpy(buffer, chars, 2 * static_cast<std::size_t>(copied));
  buffer[copied] = 0;
  return copied;
}
