/*
 * Reads .reg text into a RegDocument and writes one back as text. parseRegText takes physical
 * lines from Lines, joins continued ones and hands keys to parseSection and values to
 * parseValueLine, which works through a Cursor. A LineError thrown on the way is caught in
 * parseRegText, which adds the line number. formatRegText goes the other way through
 * appendValueLine, which prefers a readable form and falls back to hex bytes. Both directions
 * depend on quotedForm for what a name may hold.
 */
#include "reg_text.h"

#include <algorithm>
#include <charconv>

#include "text.h"

namespace board {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kWrapColumn = 76;  // a hex list goes on in the next line past this, as the editor does

// What is wrong with a line; parseRegText adds the line number.
struct LineError {
  std::string message;
};

// The platform's conversions replace what is ill-formed, so input that does not come back the same way
// was ill-formed.
std::optional<std::u16string> fromUtf8(std::string_view text) {
  std::u16string wide = ce::utf8ToUtf16(text);
  if (ce::utf16ToUtf8(wide) != text) return std::nullopt;
  return wide;
}

std::optional<std::string> toUtf8(std::u16string_view text) {
  std::string narrow = ce::utf16ToUtf8(text);
  if (ce::utf8ToUtf16(narrow) != text) return std::nullopt;
  return narrow;
}

// The quoted form of a name or string, or nothing when a line of .reg text cannot carry it.
std::optional<std::string> quotedForm(std::u16string_view text) {
  // The length is given because the literal starts with NUL, which would otherwise end it at once
  // and leave nothing to search for.
  if (text.find_first_of(std::u16string_view(u"\0\r\n", 3)) != std::u16string_view::npos) return std::nullopt;
  std::optional<std::string> narrow = toUtf8(text);
  if (!narrow) return std::nullopt;
  std::string out = "\"";
  // Escaping byte by byte is right for UTF-8, where the bytes of a longer character are 0x80 or
  // above and never equal a quote or a backslash. The text a"b comes out as "a\"b".
  for (char c : *narrow) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// Lower-case hex, padded with zeros to `width` digits.
std::string hexDigits(std::uint32_t number, std::size_t width) {
  char digits[8];
  const std::string text(digits, std::to_chars(digits, digits + sizeof digits, number, 16).ptr);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Reads a value line from left to right.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  // With nothing but blanks left, the search gives npos, the largest size, and min cuts it down to
  // the whole rest.
  void skipBlanks() { rest_.remove_prefix(std::min(rest_.size(), rest_.find_first_not_of(" \t"))); }
  bool startsWith(char c) const { return rest_.starts_with(c); }

  bool take(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  void expect(std::string_view prefix) {
    if (!take(prefix)) throw LineError{"expected " + std::string(prefix)};
  }

  void expectEnd() {
    if (!trimmed(rest_).empty()) throw LineError{"unexpected text after the value"};
  }

  // A string in quotes, with \\ and \" escapes.
  std::u16string quotedString() {
    expect("\"");
    std::string text;
    for (;;) {
      if (rest_.empty()) throw LineError{"unterminated string"};
      char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') break;
      if (c == '\\') {
        if (rest_.empty() || (rest_.front() != '\\' && rest_.front() != '"'))
          throw LineError{"unknown escape in a string (only \\\\ and \\\" are known)"};
        c = rest_.front();
        rest_.remove_prefix(1);
      }
      text += c;
    }
    std::optional<std::u16string> wide = fromUtf8(text);
    if (!wide) throw LineError{"invalid UTF-8 in a string"};
    return *wide;
  }

  // One to `maxDigits` hex digits.
  std::uint32_t hexNumber(std::size_t maxDigits, const char* what) {
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), number, 16);
    const auto digits = std::size_t(end - rest_.data());
    // from_chars takes as many digits as there are, so "123" for a two-digit byte is refused here
    // rather than split into 12 and a stray 3.
    if (error != std::errc() || digits > maxDigits) throw LineError{std::string("expected ") + what};
    rest_.remove_prefix(digits);
    return number;
  }

  // Bytes in hex, separated by commas; possibly none.
  std::string hexBytes() {
    std::string bytes;
    skipBlanks();
    if (rest_.empty()) return bytes;
    // A comma promises another item: "01,02" gives two bytes, while "01," fails in hexNumber at
    // the end of the line.
    do {
      skipBlanks();
      bytes += char(hexNumber(2, "a hex byte"));
      skipBlanks();
    } while (take(","));
    return bytes;
  }

  // Quoted strings, separated by commas; possibly none.
  std::vector<std::u16string> stringList() {
    std::vector<std::u16string> strings;
    skipBlanks();
    if (rest_.empty()) return strings;
    do {
      skipBlanks();
      strings.push_back(quotedString());
      // In REG_MULTI_SZ data an empty string marks the end of the list, so the strings after it
      // would be lost.
      if (strings.back().empty()) throw LineError{"an empty string cannot be part of multi_sz"};
      skipBlanks();
    } while (take(","));
    return strings;
  }

 private:
  std::string_view rest_;
};

// The data after "=", or nothing for "-".
std::optional<Value> parseData(Cursor& in) {
  if (in.take("-")) return std::nullopt;
  if (in.startsWith('"')) return stringValue(in.quotedString());
  if (in.take("dword:")) return dwordValue(in.hexNumber(8, "a dword of 1 to 8 hex digits"));
  if (in.take("hex:")) return binaryValue(in.hexBytes());
  if (in.take("multi_sz:")) return multiStringValue(in.stringList());
  if (in.take("hex(")) {
    // The bytes are not compared with the type: "hex(4):01,02" gives a REG_DWORD value of two
    // bytes.
    const std::uint32_t type = in.hexNumber(8, "a value type in hex");
    in.expect("):");
    return Value{type, in.hexBytes()};
  }
  throw LineError{"unknown value type"};
}

RegValueLine parseValueLine(std::string_view line) {
  Cursor in(line);
  RegValueLine result;
  if (!in.take("@")) {
    result.name = in.quotedString();
    if (!isWritableName(result.name)) throw LineError{"a value name cannot hold NUL or CR"};
  }
  in.skipBlanks();
  in.expect("=");
  in.skipBlanks();
  result.value = parseData(in);
  in.expectEnd();
  return result;
}

RegSection parseSection(std::string_view line) {
  if (!line.ends_with(']')) throw LineError{"expected ] at the end of the key"};
  // parseRegText passes only lines that begin with [ and the test above saw a ] at the end, so
  // there are at least two characters and size() - 2 cannot wrap around.
  std::string_view inner = line.substr(1, line.size() - 2);
  RegSection section;
  section.remove = inner.starts_with('-');
  if (section.remove) inner.remove_prefix(1);
  std::optional<std::u16string> key = fromUtf8(inner);
  if (!key) throw LineError{"invalid UTF-8 in a key"};
  const std::optional<KeyPath> path = parseKeyPath(*key);
  if (!path) throw LineError{"unknown root key"};
  if (section.remove && path->names.empty()) throw LineError{"a root key cannot be deleted"};
  for (std::u16string_view name : path->names) {
    if (!isWritableName(name)) throw LineError{"a key name cannot hold NUL or CR"};
  }
  section.key = std::move(*key);
  return section;
}

// The physical lines of a text, without their line ends, and their numbers.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    // A line feed at the end of the text closes the last line and does not start an empty one:
    // "a\n" gives one line.
    if (rest_.empty()) return std::nullopt;
    const std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    ++number_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

// The readable form of a value, when it reads back as the same bytes.
std::optional<std::string> readableForm(const Value& value) {
  if (const std::optional<std::uint32_t> number = asDword(value)) return "dword:" + hexDigits(*number, 8);
  // Building the value again shows whether the quoted form would lose anything; data that differs
  // in even one byte does not take this form.
  if (const std::optional<std::u16string> text = asString(value); text && stringValue(*text) == value)
    return quotedForm(*text);
  if (const auto strings = asMultiString(value); strings && multiStringValue(*strings) == value) {
    std::string out = "multi_sz:";
    for (const std::u16string& text : *strings) {
      const std::optional<std::string> item = quotedForm(text);
      if (!item) return std::nullopt;
      if (&text != &strings->front()) out += ',';
      out += *item;
    }
    return out;
  }
  return std::nullopt;
}

void appendHexList(std::string& line, std::string_view bytes) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast, a byte such as 0xff could be a negative char and come out as ffffffff.
    line += hexDigits(static_cast<unsigned char>(bytes[i]), 2);
    if (i + 1 == bytes.size()) break;
    line += ',';
    // Counted from the start of the current output line, its two blanks included. After
    // "Data"=hex: with its 11 characters, the break comes after 22 bytes (11 + 66 = 77), and on
    // later lines after 25 (2 + 75 = 77).
    if (line.size() - lineStart >= kWrapColumn) {
      line += "\\\n  ";
      lineStart = line.size() - 2;
    }
  }
}

void appendValueLine(std::string& out, const RegValueLine& line) {
  // value() throws for a name that quotedForm refuses, so whoever builds a document must check its
  // names with isWritableName first.
  std::string text = line.name.empty() ? "@" : quotedForm(line.name).value();
  text += '=';
  if (!line.value) {
    text += '-';
  } else if (std::optional<std::string> readable = readableForm(*line.value)) {
    text += *readable;
  } else {
    text += line.value->type == REG_BINARY ? "hex:" : "hex(" + hexDigits(line.value->type, 1) + "):";
    appendHexList(text, line.value->data);
  }
  out += text;
  out += '\n';
}

}  // namespace

// Asks the function that does the quoting, so that a name accepted here is one that
// appendValueLine can write.
bool isWritableName(std::u16string_view name) {
  return quotedForm(name).has_value();
}

RegTextParse parseRegText(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  Lines lines(text);
  std::size_t lineNumber = 1;
  RegDocument document;
  try {
    const std::optional<std::string_view> first = lines.next();
    if (!first || trimmed(*first) != kHeader) throw LineError{"expected REGEDIT4 as the first line"};
    while (const std::optional<std::string_view> physical = lines.next()) {
      // Taken before continuation lines are read, so an error in a value spread over several lines
      // is reported at its first line.
      lineNumber = lines.number();
      const std::string_view line = trimmed(*physical);
      if (line.empty() || line.starts_with(';')) continue;
      if (line.starts_with('[')) {
        document.push_back(parseSection(line));
        continue;
      }
      if (!line.starts_with('"') && !line.starts_with('@'))
        throw LineError{"expected a key in brackets, a value or a comment"};
      if (document.empty()) throw LineError{"a value before the first key"};
      if (document.back().remove) throw LineError{"a value under a key that is being deleted"};
      std::string joined(line);
      // A backslash at the end joins the next line without its indentation: "hex:01,\" and "  02"
      // become "hex:01,02". At the end of the text the backslash is dropped and the value is
      // parsed as it stands.
      while (joined.ends_with('\\')) {
        joined.pop_back();
        const std::optional<std::string_view> more = lines.next();
        if (!more) break;
        joined += trimmed(*more);
      }
      document.back().values.push_back(parseValueLine(joined));
    }
  } catch (const LineError& error) {
    // The sections read so far are dropped: an error comes with an empty document.
    return {{}, RegTextError{lineNumber, error.message}};
  }
  return {std::move(document), std::nullopt};
}

std::string formatRegText(const RegDocument& document) {
  std::string out = std::string(kHeader) + "\n\n";
  for (const RegSection& section : document) {
    out += section.remove ? "[-" : "[";
    // value() throws when the key is ill-formed UTF-16, so a caller must pass well-formed keys.
    out += toUtf8(section.key).value();
    out += "]\n";
    for (const RegValueLine& line : section.values) appendValueLine(out, line);
    out += '\n';
  }
  return out;
}

}  // namespace board
