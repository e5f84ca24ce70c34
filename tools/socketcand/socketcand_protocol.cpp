/*
 * Turns a client's byte stream into commands and renders frames and errors as protocol text. Bytes
 * go in through feed(), and next() is then called until it gives nullopt; the text of a
 * well-formed element goes on to parseCommand(). The reader keeps unfinished input between calls,
 * while parsing and formatting hold no state. Bad input comes back as a value, a malformed Element
 * or an Error, rather than as an exception.
 */
#include "socketcand_protocol.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "hex.h"

namespace socketcand {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isSpace(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !isSpace(text[end])) ++end;
    // Trailing whitespace leaves end equal to at, so no empty word is stored. The views point into
    // the caller's text and must not outlive it.
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// A client's word, quoted, if it can be repeated in an answer; else nothing.
std::string quoted(std::string_view word) {
  // The permitted characters leave out '<' and '>', so a repeated word cannot break the framing of
  // the error element that carries it.
  const bool plain = word.size() <= 32 && std::all_of(word.begin(), word.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                              c == '-' || c == '.';
                     });
  return plain ? " '" + std::string(word) + "'" : std::string();
}

Command parseSend(const std::vector<std::string_view>& args, bool remoteOnly) {
  const std::string name = remoteOnly ? "sendrtr" : "send";
  if (args.size() < 2) return Error{name + " takes an identifier and a length" + (remoteOnly ? "" : ", then the data")};
  can::CanFrame frame;
  const auto id = ce::hexNumber(args[0], 8);
  if (!id) return Error{"identifier" + quoted(args[0]) + " is not 1 to 8 hex digits"};
  frame.id = *id;
  // 8 digits is an extended identifier; so is a shorter one too large for 11 bits.
  frame.extended = args[0].size() == 8 || *id > can::kStandardIdMask;
  // Eight hex digits can hold more than 29 bits: 1FFFFFFF passes, 20000000 is refused.
  if (*id > can::kExtendedIdMask) return Error{"identifier" + quoted(args[0]) + " does not fit in 29 bits"};
  const auto length = ce::hexNumber(args[1], 2);
  if (!length || *length > can::kMaxDataLength) return Error{"length" + quoted(args[1]) + " is not 0 to 8"};
  frame.length = static_cast<std::uint8_t>(*length);
  const std::size_t bytes = args.size() - 2;
  if (remoteOnly && bytes > 0) return Error{"a remote frame carries no data"};
  // No data bytes with a nonzero length is let through here, as it asks for a remote frame.
  // Otherwise the count must equal the length, already limited to kMaxDataLength, which also
  // bounds the writes to frame.data below.
  if (bytes > 0 && bytes != frame.length) {
    return Error{std::to_string(bytes) + " data bytes for a length of " + std::to_string(frame.length)};
  }
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto byte = ce::hexNumber(args[2 + i], 2);
    if (!byte) return Error{"data byte" + quoted(args[2 + i]) + " is not 1 or 2 hex digits"};
    frame.data[i] = static_cast<std::uint8_t>(*byte);
  }
  // "send 123 4" becomes a remote frame of length 4, while "send 123 0" stays an empty data frame.
  frame.remote = remoteOnly || (bytes == 0 && frame.length > 0);
  return Send{frame};
}

}  // namespace

void ElementReader::feed(std::string_view bytes) {
  // Consumed bytes are dropped only here; next() just moves at_ forward.
  pending_.erase(0, at_);
  at_ = 0;
  pending_.append(bytes);
}

std::optional<ElementReader::Element> ElementReader::next() {
  while (at_ < pending_.size()) {
    const char c = pending_[at_];
    if (skipping_) {
      if (c == '<') {
        // The '<' is not consumed, so the next pass reads it as the start of an element.
        skipping_ = false;
      } else {
        ++at_;
        if (c == '>') skipping_ = false;
      }
      continue;
    }
    if (isSpace(c)) {
      ++at_;
      continue;
    }
    if (c != '<') {
      // at_ stays on the offending character; the skipping branch discards it on the next call, so
      // "abc<" gives one error, not three.
      skipping_ = true;
      return Element{"expected the start of an element", true};
    }
    const std::size_t end = pending_.find_first_of("<>", at_ + 1);
    if (end == std::string::npos) {
      // Nothing is consumed while an element is incomplete, so it is scanned again from its '<'
      // after the next feed. Up to 256 characters may wait; the 257th without a bracket makes it
      // too long, which keeps the buffer from growing without limit.
      if (pending_.size() - at_ - 1 <= kMaxElement) return std::nullopt;
      skipping_ = true;
      at_ = pending_.size();
      return Element{"element too long", true};
    }
    if (end - at_ - 1 > kMaxElement) {
      // Both ends are already in the buffer, so no skipping is needed: a '>' is passed over, a '<'
      // is kept to open the next element.
      at_ = pending_[end] == '>' ? end + 1 : end;
      return Element{"element too long", true};
    }
    if (pending_[end] == '<') {
      // From "<send <echo>" the caller gets this error first and then the element "echo".
      at_ = end;
      return Element{"element not closed", true};
    }
    Element element{pending_.substr(at_ + 1, end - at_ - 1), false};
    at_ = end + 1;
    return element;
  }
  return std::nullopt;
}

Command parseCommand(std::string_view element) {
  const std::vector<std::string_view> all = words(element);
  if (all.empty()) return Error{"empty element"};
  const std::string_view word = all[0];
  const std::vector<std::string_view> args(all.begin() + 1, all.end());
  // Wraps the commands that stand alone, so that an extra word is an error rather than ignored.
  const auto noArguments = [&](Command command) -> Command {
    if (!args.empty()) return Error{std::string(word) + " takes no arguments"};
    return command;
  };
  if (word == "open") {
    if (args.size() != 1) return Error{"open takes one channel name"};
    return Open{std::string(args[0])};
  }
  if (word == "rawmode") return noArguments(RawMode{});
  if (word == "echo") return noArguments(Echo{});
  if (word == "send") return parseSend(args, false);
  if (word == "sendrtr") return parseSend(args, true);
  static constexpr std::string_view kOtherModes[] = {"bcmmode",   "isotpmode",   "controlmode", "add",
                                                     "update",    "delete",      "filter",      "muxfilter",
                                                     "subscribe", "unsubscribe", "statistics"};
  if (std::find(std::begin(kOtherModes), std::end(kOtherModes), word) != std::end(kOtherModes)) {
    return Error{std::string(word) + " is not offered: this server has raw mode only"};
  }
  return Error{"unknown command" + quoted(word)};
}

std::string formatFrame(const can::CanFrame& frame, std::chrono::system_clock::time_point end) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(end.time_since_epoch()).count();
  char text[80];
  // Identifiers are padded to 8 digits if extended, else 3, so extended 123 goes out as 00000123
  // and parseSend would read it back as extended. The microseconds need their leading zeros: a
  // remainder of 5 is written .000005.
  int used = std::snprintf(text, sizeof text, "< %s %0*" PRIX32 " %" PRId64 ".%06" PRId64 " ",
                           frame.remote ? "rtr" : "frame", frame.extended ? 8 : 3, frame.id,
                           static_cast<std::int64_t>(micros / 1000000), static_cast<std::int64_t>(micros % 1000000));
  if (frame.remote) {
    used += std::snprintf(text + used, sizeof text - used, "%u", frame.length);
  } else {
    for (int i = 0; i < frame.length; ++i)
      used += std::snprintf(text + used, sizeof text - used, "%02X", frame.data[i]);
  }
  std::snprintf(text + used, sizeof text - used, " >");
  return text;
}

std::string formatError(std::string_view text) {
  return "< error " + std::string(text) + " >";
}

}  // namespace socketcand
