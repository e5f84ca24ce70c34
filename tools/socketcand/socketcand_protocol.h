// The socketcand TCP protocol, as text: elements "< word arguments >" in both directions, with no other
// framing. The server greets with "< hi >"; the client opens a channel ("< open can0 >" -> "< ok >"),
// switches to raw mode ("< rawmode >" -> "< ok >") and then sends frames ("< send 123 2 11 22 >") and
// receives every frame on the bus ("< frame 123 1436509052.249713 1122 >"). What cannot be understood is
// answered with "< error ... >".
//
// Identifiers are hex: up to 3 digits (at most 7FF) a standard one, 8 digits an extended one; a client
// that writes an extended identifier without its leading zeros (python-can does) is understood too. Data
// bytes are hex words of one or two digits. Remote frames: "< send ID LEN >" with a length and no data
// (what python-can writes for one) or "< sendrtr ID LEN >" (any length, 0 too), and towards the client
// "< rtr ID SECONDS.USECONDS LEN >", a word that clients which know only data frames skip.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "can_frame.h"

namespace socketcand {

// The only channel: the board's one CAN bus.
inline constexpr std::string_view kChannel = "can0";

// Splits the byte stream from a client into elements. Whitespace between elements is skipped; anything
// else outside an element, an element that a new '<' interrupts, and one longer than kMaxElement are
// malformed (each reported once, then the stream resynchronises at the next '<').
class ElementReader {
 public:
  static constexpr std::size_t kMaxElement = 256;

  struct Element {
    std::string text;  // between '<' and '>', or why it is malformed
    bool malformed = false;
  };

  void feed(std::string_view bytes);
  // The next element, or nullopt until more bytes come.
  std::optional<Element> next();

 private:
  std::string pending_;
  std::size_t at_ = 0;
  bool skipping_ = false;  // inside garbage or an overlong element, until the next '<' (or its '>')
};

struct Open {
  std::string channel;
};
struct RawMode {};
struct Send {
  can::CanFrame frame;
};
struct Echo {};
struct Error {
  std::string text;
};
using Command = std::variant<Open, RawMode, Send, Echo, Error>;

// One element's text (between the brackets): the command, or an Error saying what is wrong with it.
Command parseCommand(std::string_view element);

// "< frame 123 1436509052.249713 1122 >", with the time the frame ended on the bus; a remote frame as
// "< rtr 123 1436509052.249713 4 >".
std::string formatFrame(const can::CanFrame& frame, std::chrono::system_clock::time_point end);
// "< error text >"; the text must not hold '<' or '>' (client words in it are reduced to what is safe).
std::string formatError(std::string_view text);

}  // namespace socketcand
