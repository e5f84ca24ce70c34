/*
 * Turns a script of braced steps into typed steps, and those into key and mouse input while a
 * sheet runs. Parsing needs no window: it checks words, counts and number limits, and stops at the
 * first refusal. What depends on the sheet, such as whether a trackbar exists and how far it goes,
 * waits until the step's turn comes. nextInput hands out one input per call from a queue and
 * expands the next step only when the queue is empty, so a step is measured after the inputs
 * before it have been handed out.
 */
#include "key_script.h"

#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace panel {
namespace {

using ce::ui::Input;

struct NamedKey {
  const char* name;
  WORD key;
  bool shift;
};

// The names must stay in lower case: stepsOf lowers the script's word before comparing, so a
// capital here would never match.
constexpr NamedKey kKeys[] = {
    {"tab", VK_TAB, false},   {"shift+tab", VK_TAB, true}, {"left", VK_LEFT, false},    {"right", VK_RIGHT, false},
    {"up", VK_UP, false},     {"down", VK_DOWN, false},    {"pgup", VK_PRIOR, false},   {"pgdn", VK_NEXT, false},
    {"home", VK_HOME, false}, {"end", VK_END, false},      {"enter", VK_RETURN, false}, {"esc", VK_ESCAPE, false},
};

constexpr int kMostRepeats = 1000;
constexpr const char* kKnown =
    "Tab, Shift+Tab, Left, Right, Up, Down, PgUp, PgDn, Home, End, Enter, Esc, Drag ID POSITION, Click ID left|right, "
    "Click OK|Cancel|Apply";

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::optional<int> numberOf(const std::string& word, int most) {
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be the number: 3x stops before the end, and a value too large for int
  // comes back as an error; both give nullopt, as does -1.
  if (error != std::errc() || end != word.data() + word.size() || value < 0 || value > most) return std::nullopt;
  return value;
}

// Script text as messages show it: what is not printable ASCII (a terminal's own codes among it) as \xNN.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      out += code;
    }
  }
  return out;
}

// One step from the words inside its braces, or why not.
std::variant<std::vector<Step>, std::string> stepsOf(const std::string& inside) {
  const std::vector<std::string> words = wordsOf(inside);
  const std::string written = "{" + escaped(inside) + "}";
  if (words.empty()) return written + " names nothing";
  const std::string verb = lowered(words[0]);
  for (const NamedKey& named : kKeys) {
    if (verb != named.name) continue;
    if (words.size() > 2) return written + ": a key takes at most a count";
    int count = 1;
    if (words.size() == 2) {
      const auto number = numberOf(words[1], kMostRepeats);
      if (!number || *number == 0) return written + ": the count must be 1 to " + std::to_string(kMostRepeats);
      count = *number;
    }
    // {Right 3} gives three equal steps, each with the same text, so ScriptScreen counts and plays
    // them one key at a time.
    return std::vector<Step>(static_cast<std::size_t>(count), Step{KeyStep{named.key, named.shift}, written});
  }
  if (verb == "drag") {
    // The word count is tested before the words are indexed, and a wrong count ends in the same
    // message as a bad number. The trackbar's own range is checked later, in expand.
    const auto control = words.size() == 3 ? numberOf(words[1], 0xFFFF) : std::nullopt;
    const auto position = words.size() == 3 ? numberOf(words[2], 0x7FFF) : std::nullopt;
    if (!control || !position) return written + ": Drag takes a trackbar's id and a position, as {Drag 1003 20}";
    return std::vector<Step>{Step{DragStep{*control, *position}, written}};
  }
  if (verb == "click") {
    if (words.size() == 2) {
      // The step keeps the spelling listed here, not the script's, because expand compares it
      // exactly with the button's text: {click ok} looks for OK.
      for (const char16_t* button : {u"OK", u"Cancel", u"Apply"}) {
        std::string name;
        for (const char16_t* c = button; *c; ++c) name += static_cast<char>(*c);
        if (lowered(words[1]) == lowered(name)) return std::vector<Step>{Step{ButtonStep{button}, written}};
      }
    } else if (words.size() == 3) {
      const auto control = numberOf(words[1], 0xFFFF);
      const std::string side = lowered(words[2]);
      if (control && (side == "left" || side == "right"))
        return std::vector<Step>{Step{ChannelStep{*control, side == "right"}, written}};
    }
    return written + ": Click takes OK, Cancel or Apply, or a trackbar's id and left or right";
  }
  return written + " is not a step; the steps are " + kKnown;
}

const ce::ui::WindowView* findView(const std::vector<ce::ui::WindowView>& views, auto wanted) {
  const auto found = std::ranges::find_if(views, wanted);
  return found == views.end() ? nullptr : &*found;
}

int middle(const RECT& rect) {
  return (rect.top + rect.bottom) / 2;
}

// The x of a trackbar's position, where a drag that ends there puts it.
int xOf(const ce::ui::WindowView& bar, int position) {
  // With a range of 0 to 20 and a channel from 10 to 50, position 5 gives 10 + 5 * 40 / 20 = 20.
  // An empty range would divide by zero, so it maps to the channel's left end.
  const int span = bar.rangeMax - bar.rangeMin;
  return span <= 0 ? bar.channelLeft
                   : bar.channelLeft + (position - bar.rangeMin) * (bar.channelRight - bar.channelLeft) / span;
}

}  // namespace

// A refusal leaves the steps already read in the result, so a caller must go by error, not by
// whether steps is empty.
ParsedScript parseKeyScript(const std::string& script) {
  ParsedScript parsed;
  for (std::size_t at = 0; at < script.size();) {
    const char c = script[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
      continue;
    }
    const std::string place = "at character " + std::to_string(at + 1);
    if (c != '{') {
      parsed.error =
          place + ": '" + escaped(std::string_view(&c, 1)) + "' is outside braces; write each step as {Name}";
      return parsed;
    }
    // Looking for either brace catches a missing one early: in {Tab {Left} the second { is found
    // first and the step is refused as not closed.
    const std::size_t close = script.find_first_of("{}", at + 1);
    if (close == std::string::npos || script[close] != '}') {
      parsed.error = place + ": the brace is not closed";
      return parsed;
    }
    auto steps = stepsOf(script.substr(at + 1, close - at - 1));
    if (auto* why = std::get_if<std::string>(&steps)) {
      parsed.error = place + ": " + *why;
      return parsed;
    }
    for (Step& step : std::get<std::vector<Step>>(steps)) parsed.steps.push_back(std::move(step));
    at = close + 1;
  }
  if (parsed.steps.empty()) parsed.error = "the script has no steps";
  return parsed;
}

std::optional<Input> ScriptScreen::nextInput(HWND sheet) {
  asked_ = true;
  while (pending_.empty()) {
    // A failed step ends the script for good: later calls stop here instead of going on with the
    // next step.
    if (!error_.empty()) return std::nullopt;
    if (next_ == steps_.size()) {
      ranOut_ = true;
      return std::nullopt;
    }
    // next_ moves on before the step is tried, so a step that fails is no longer among the unused
    // ones.
    if (!expand(sheet, steps_[next_++])) return std::nullopt;
  }
  const Input input = pending_.front();
  pending_.pop_front();
  return input;
}

bool ScriptScreen::expand(HWND sheet, const Step& step) {
  const std::vector<ce::ui::WindowView> views = ce::ui::describe(sheet);
  // One description serves the whole step, so the places of a drag are all fixed before its first
  // input goes out.
  const auto trackbar = [&](int id) {
    const auto* bar = findView(views, [&](const ce::ui::WindowView& view) {
      return view.id == id && view.className == TRACKBAR_CLASSW && view.depth > 0;
    });
    if (!bar) error_ = step.written + ": the sheet has no trackbar " + std::to_string(id);
    return bar;
  };
  const auto add = [&](Input::Kind kind, int x, int y) { pending_.push_back(Input{kind, 0, false, {x, y}}); };

  if (const auto* key = std::get_if<KeyStep>(&step.what)) {
    pending_.push_back(Input{Input::Kind::Key, key->key, key->shift, {}});
  } else if (const auto* drag = std::get_if<DragStep>(&step.what)) {
    const auto* bar = trackbar(drag->control);
    if (!bar) return false;
    if (drag->position < bar->rangeMin || drag->position > bar->rangeMax) {
      error_ = step.written + ": trackbar " + std::to_string(drag->control) + " goes from " +
               std::to_string(bar->rangeMin) + " to " + std::to_string(bar->rangeMax);
      return false;
    }
    const int y = middle(bar->rect);
    add(Input::Kind::Press, bar->thumbX, y);
    // From position 3 to 5 the inputs are a press on the thumb, moves to 4 and 5, and a release at
    // 5. A drag to the present position has no moves.
    const int direction = drag->position > bar->position ? 1 : -1;
    for (int position = bar->position; position != drag->position;) {
      position += direction;
      add(Input::Kind::Move, xOf(*bar, position), y);
    }
    add(Input::Kind::Release, xOf(*bar, drag->position), y);
  } else if (const auto* channel = std::get_if<ChannelStep>(&step.what)) {
    const auto* bar = trackbar(channel->control);
    if (!bar) return false;
    // Halfway between the thumb and the channel's end; a thumb at that end leaves no channel there.
    const int end = channel->right ? bar->channelRight : bar->channelLeft;
    // With the thumb at 100 and the end at 200 the click goes to 150; a midpoint within half of
    // kBaseX of the thumb counts as no channel left on that side.
    const int x = (bar->thumbX + end) / 2;
    if (std::abs(x - bar->thumbX) <= ce::ui::kBaseX / 2) {
      error_ = step.written + ": the thumb of trackbar " + std::to_string(channel->control) + " is at that end";
      return false;
    }
    add(Input::Kind::Press, x, middle(bar->rect));
    add(Input::Kind::Release, x, middle(bar->rect));
  } else {
    const auto& button = std::get<ButtonStep>(step.what);
    const auto* view =
        findView(views, [&](const ce::ui::WindowView& v) { return v.className == u"Button" && v.text == button.text; });
    if (!view) {
      error_ = step.written + ": the sheet has no such button";
      return false;
    }
    const int x = (view->rect.left + view->rect.right) / 2;
    add(Input::Kind::Press, x, middle(view->rect));
    add(Input::Kind::Release, x, middle(view->rect));
  }
  return true;
}

}  // namespace panel
