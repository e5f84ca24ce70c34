#include "terminal_screen.h"

#include <commctrl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "board_clock.h"
#include "file_writes.h"
#include "sheet_picture.h"

namespace panel {
namespace {

using ce::ui::Input;

// The alternate screen, no cursor, the mouse's presses, releases and drags in the SGR form; and back.
constexpr std::string_view kTakeOver = "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kGiveBack = "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?25h\x1b[?1049l";

// How long the rest of an escape sequence may take to arrive before a lone Esc is the Esc key.
constexpr int kEscapeWaitMs = 300;

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// What a signal handler needs to put the terminal back: it can reach nothing else.
struct Taken {
  volatile sig_atomic_t active = 0;
  termios mode{};
  int wakeup = -1;
  struct sigaction previous[std::size(kEndingSignals)]{};
  struct sigaction previousResize {};
};
Taken taken;

void giveBack() {
  if (!taken.active) return;
  // Only async-signal-safe calls: this also runs in a signal handler, which may interrupt it here. The
  // flag goes last, so such a handler gives the terminal back again rather than not at all.
  ssize_t ignored = ::write(STDOUT_FILENO, kGiveBack.data(), kGiveBack.size());
  (void)ignored;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &taken.mode);
  taken.active = 0;
}

extern "C" void onEndingSignal(int signal) {
  giveBack();
  // The handler was reset when it ran: the signal, raised again, ends the process as it would have.
  raise(signal);
}

extern "C" void onResize(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = ::write(taken.wakeup, &byte, 1);
  (void)ignored;
  errno = saved;
}

std::vector<std::string> sideText(const std::vector<ce::ui::WindowView>& views) {
  std::vector<std::string> lines = {
      "Tab, Shift+Tab    next, previous control",
      "arrows, PgUp, PgDn, Home, End    move",
      "Enter  OK        Esc, Ctrl-C  Cancel",
      "mouse  drag a thumb, click a channel",
      "       or a button",
      "",
  };
  std::string focus = "nothing";
  for (const ce::ui::WindowView& view : views) {
    const bool trackbar = view.className == TRACKBAR_CLASSW;
    if (trackbar)
      lines.push_back("trackbar " + std::to_string(view.id) + " at " + std::to_string(view.position) + " (" +
                      std::to_string(view.rangeMin) + " to " + std::to_string(view.rangeMax) + ")");
    if (view.focused) {
      focus = trackbar ? "trackbar " + std::to_string(view.id) : "";
      if (!trackbar)
        for (char16_t c : view.text) focus += c < 0x80 ? static_cast<char>(c) : '?';
    }
  }
  lines.push_back("focus  " + focus);
  return lines;
}

// `lines` broken between words to `width` columns, a continued line indented by two; nothing at all when a
// word does not fit, rather than words cut short.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, std::size_t width) {
  constexpr std::string_view kIndent = "  ";
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string_view rest = line;
    std::string_view indent;
    while (indent.size() + rest.size() > width) {
      const std::size_t room = width - std::min(width, indent.size());
      const std::size_t space = rest.substr(0, room + 1).rfind(' ');
      if (space == std::string_view::npos || space == 0) return {};
      out.push_back(std::string(indent) + std::string(rest.substr(0, space)));
      rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ', space)));
      indent = kIndent;
    }
    out.push_back(std::string(indent) + std::string(rest));
  }
  return out;
}

Input key(WORD vk, bool shift = false) {
  return Input{Input::Kind::Key, vk, shift, {}};
}

// The key of an escape sequence's final byte (CSI or SS3), or 0.
WORD keyOfFinal(char final, const std::string& parameters) {
  switch (final) {
    case 'A':
      return VK_UP;
    case 'B':
      return VK_DOWN;
    case 'C':
      return VK_RIGHT;
    case 'D':
      return VK_LEFT;
    case 'H':
      return VK_HOME;
    case 'F':
      return VK_END;
    case 'Z':
      return VK_TAB;  // back tab
    case '~':
      if (parameters == "5") return VK_PRIOR;
      if (parameters == "6") return VK_NEXT;
      if (parameters == "1" || parameters == "7") return VK_HOME;
      if (parameters == "4" || parameters == "8") return VK_END;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

std::unique_ptr<TerminalScreen> TerminalScreen::open(std::string& why) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    why = "standard input and output are not a terminal; give the input with --keys";
    return nullptr;
  }
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) {
    why = std::string("cannot read the terminal's mode: ") + std::strerror(errno);
    return nullptr;
  }
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  taken.mode = mode;
  taken.wakeup = pipe[1];
  struct sigaction ending {};
  ending.sa_handler = onEndingSignal;
  ending.sa_flags = SA_RESETHAND;
  sigemptyset(&ending.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &ending, &taken.previous[i]);
  struct sigaction resize {};
  resize.sa_handler = onResize;
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, &taken.previousResize);

  // Raw: every byte as it comes, no echo, Ctrl-C and Ctrl-Z as bytes (Ctrl-C cancels the sheet).
  termios raw = mode;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  taken.active = 1;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0)
    why = std::string("cannot set the terminal: ") + std::strerror(errno);
  std::unique_ptr<TerminalScreen> screen(new TerminalScreen(pipe[0]));
  if (!why.empty()) return nullptr;  // the screen's end has put everything back
  posix::writeAll(STDOUT_FILENO, kTakeOver);
  return screen;
}

TerminalScreen::TerminalScreen(int wakeup) : wakeup_(wakeup) {}

TerminalScreen::~TerminalScreen() {
  giveBack();
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &taken.previous[i], nullptr);
  sigaction(SIGWINCH, &taken.previousResize, nullptr);
  ::close(taken.wakeup);
  taken.wakeup = -1;
  ::close(wakeup_);
}

std::optional<Input> TerminalScreen::nextInput(HWND sheet) {
  while (pending_.empty()) {
    draw(sheet);
    if (!read()) {
      ended_ = true;
      return std::nullopt;
    }
  }
  const Input input = pending_.front();
  pending_.pop_front();
  return input;
}

void TerminalScreen::draw(HWND sheet) {
  const std::vector<ce::ui::WindowView> views = ce::ui::describe(sheet);
  const std::vector<std::string> picture = drawSheet(views);
  rows_ = shownRows(views);
  const int width = widthOf(views);
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) size = {24, 80, 0, 0};
  std::string out = "\x1b[H";
  if (size.ws_col < width || size.ws_row < picture.size()) {
    out += "The sheet needs a terminal of " + std::to_string(width) + " by " + std::to_string(picture.size()) +
           "; this one is " + std::to_string(size.ws_col) + " by " + std::to_string(size.ws_row) + ".\x1b[K\x1b[J";
    posix::writeAll(STDOUT_FILENO, out);
    return;
  }
  const std::size_t room = size.ws_col > width + 3 ? size.ws_col - width - 3 : 0;
  const std::vector<std::string> side = wrapped(sideText(views), room);
  for (std::size_t row = 0; row < size.ws_row; ++row) {
    if (row > 0) out += "\r\n";
    if (row < picture.size()) out += picture[row];
    if (row < side.size()) out += "   " + side[row];
    out += "\x1b[K";
  }
  posix::writeAll(STDOUT_FILENO, out);
}

bool TerminalScreen::read() {
  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeup_, POLLIN, 0}};
  int ready = 0;
  {
    // The user may take as long as they like: meanwhile the board's time goes on without this thread.
    const ce::clock::Outside waiting;
    ready = poll(waits, 2, bytes_.empty() ? -1 : kEscapeWaitMs);
  }
  if (ready < 0) return errno == EINTR;
  if (ready == 0) {
    parse(true);  // what has come of an escape sequence is all that will
    return true;
  }
  if (waits[1].revents & POLLIN) {
    char drained[64];
    while (::read(wakeup_, drained, sizeof drained) > 0) {
    }
  }
  if (waits[0].revents & POLLIN) {
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
    if (n > 0) bytes_.append(chunk, static_cast<std::size_t>(n));
    parse(false);
  } else if (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    return false;
  }
  return true;
}

void TerminalScreen::parse(bool waitedLong) {
  std::size_t at = 0;
  const auto mouse = [&](int button, int column, int row, bool released) {
    if (button & 64) return;                     // the wheel
    if ((button & 3) != 0 && !released) return;  // not the left button
    // Below the picture, or beside it: as far below its last row as the terminal says.
    const int sheetRow = row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)]
                         : rows_.empty()                      ? row
                                                              : rows_.back() + row - static_cast<int>(rows_.size()) + 1;
    const ce::ui::Point pixel = pixelOfCell(column, sheetRow);
    Input::Kind kind;
    if (released) {
      if (!held_) return;
      kind = Input::Kind::Release;
      held_ = false;
    } else if (button & 32) {
      if (!held_) return;
      kind = Input::Kind::Move;
    } else {
      kind = Input::Kind::Press;
      held_ = true;
    }
    pending_.push_back(Input{kind, 0, false, pixel});
  };
  while (at < bytes_.size()) {
    const unsigned char byte = static_cast<unsigned char>(bytes_[at]);
    if (byte != 0x1b) {
      if (byte == '\t') pending_.push_back(key(VK_TAB));
      if (byte == '\r' || byte == '\n') pending_.push_back(key(VK_RETURN));
      if (byte == 0x03) pending_.push_back(key(VK_ESCAPE));  // Ctrl-C cancels
      ++at;
      continue;
    }
    const std::size_t rest = bytes_.size() - at;
    const bool complete = [&] {
      if (rest < 2) return false;
      const char kind = bytes_[at + 1];
      if (kind == 'O') {
        if (rest < 3) return false;
        if (const WORD vk = keyOfFinal(bytes_[at + 2], {})) pending_.push_back(key(vk));
        at += 3;
        return true;
      }
      if (kind != '[') {  // a lone Esc before another key
        pending_.push_back(key(VK_ESCAPE));
        at += 1;
        return true;
      }
      if (rest >= 3 && bytes_[at + 2] == 'M') {  // the mouse in X10's form: three bytes after
        if (rest < 6) return false;
        const int button = static_cast<unsigned char>(bytes_[at + 3]) - 32;
        mouse(button, static_cast<unsigned char>(bytes_[at + 4]) - 33, static_cast<unsigned char>(bytes_[at + 5]) - 33,
              (button & 3) == 3);
        at += 6;
        return true;
      }
      std::size_t end = at + 2;
      while (end < bytes_.size() && !(bytes_[end] >= 0x40 && bytes_[end] <= 0x7e)) ++end;
      if (end == bytes_.size()) return false;
      const std::string parameters = bytes_.substr(at + 2, end - at - 2);
      const char final = bytes_[end];
      if (!parameters.empty() && parameters[0] == '<' && (final == 'M' || final == 'm')) {
        int button = 0, column = 0, row = 0;
        if (std::sscanf(parameters.c_str() + 1, "%d;%d;%d", &button, &column, &row) == 3)
          mouse(button, column - 1, row - 1, final == 'm');
      } else if (const WORD vk = keyOfFinal(final, parameters.substr(0, parameters.find(';')))) {
        pending_.push_back(key(vk, final == 'Z'));
      }
      at = end + 1;
      return true;
    }();
    if (complete) continue;
    if (!waitedLong) break;  // the rest may still come
    if (rest == 1) pending_.push_back(key(VK_ESCAPE));
    at = bytes_.size();  // a sequence cut short: nothing to make of it
  }
  bytes_.erase(0, at);
}

}  // namespace panel
