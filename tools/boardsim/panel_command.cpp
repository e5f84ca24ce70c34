// boardsim panel: the board's control panel. It loads the page's library from the board's library
// folder, as the control panel on the board does, and calls its export on a sheet shown on the terminal
// or played from a key script; what the export returned is printed when the sheet has closed.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "client_port.h"
#include "commands.h"
#include "key_script.h"
#include "terminal_screen.h"
#include "text.h"
#include "ui.h"

namespace fs = std::filesystem;

namespace {

struct Applet {
  const char* library;
  const char* exportName;
};

// The control panel's pages, by the word that names them on the command line.
const Applet* appletNamed(const std::string& name) {
  static constexpr Applet kBacklight{"Lumivex.dll", "BacklightAdvApplet"};
  return name == "backlight" ? &kBacklight : nullptr;
}

class Library {
 public:
  explicit Library(const fs::path& path) : module_(LoadLibraryW(ce::utf8ToUtf16(path.string()).c_str())) {}
  ~Library() {
    if (module_) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// The screen for the sheet's run, installed while it lives.
class Installed {
 public:
  explicit Installed(ce::ui::Screen& screen) { ce::ui::installScreen(&screen); }
  ~Installed() { ce::ui::installScreen(nullptr); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

}  // namespace

std::string checkKeyScript(const std::string& script) {
  return panel::parseKeyScript(script).error;
}

int panelCommand(const PanelOptions& options) {
  const Applet* applet = appletNamed(options.applet);
  if (!applet) return fail("panel", "no page " + options.applet);
  // The page runs as a program on the board, in the board's time.
  ce::followBoardClock();
  if (!boardReachable()) return 1;
  const fs::path path = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib" / applet->library;
  const Library library(path);
  if (!library.get())
    return fail("panel", "cannot load " + path.string() + " (" + win32ErrorName(GetLastError()) + ")");
  using Export = BOOL (*)(HWND);
  const auto entry = reinterpret_cast<Export>(
      reinterpret_cast<void*>(GetProcAddressW(library.get(), ce::utf8ToUtf16(applet->exportName).c_str())));
  if (!entry) return fail("panel", path.string() + " does not export " + applet->exportName);

  BOOL returned = FALSE;
  std::string trouble;
  if (options.keys) {
    panel::ScriptScreen screen(panel::parseKeyScript(*options.keys).steps);
    {
      const Installed installed(screen);
      returned = entry(nullptr);
    }
    if (!screen.asked())
      trouble = "the sheet did not appear";
    else if (!screen.error().empty())
      trouble = screen.error() + "; the sheet closed without OK or Cancel";
    else if (screen.ranOut())
      trouble = "the key script ended with the sheet still open; it closed without OK or Cancel";
    else if (screen.unused() > 0)
      // A count in the script ({Right 3}) is as many keys.
      trouble = "the sheet closed with " + std::to_string(screen.unused()) +
                (screen.unused() == 1 ? " key or gesture" : " keys and gestures") + " of the key script not played";
  } else {
    std::string why;
    std::unique_ptr<panel::TerminalScreen> screen = panel::TerminalScreen::open(why);
    if (!screen) return fail("panel", why);
    {
      const Installed installed(*screen);
      returned = entry(nullptr);
    }
    const bool ended = screen->ended();
    screen.reset();  // the terminal as it was, before anything is printed
    if (ended) trouble = "the terminal ended with the sheet open; it closed without OK or Cancel";
  }
  std::printf("%s returned %s\n", applet->exportName, returned ? "TRUE" : "FALSE");
  std::fflush(stdout);
  return trouble.empty() ? 0 : fail("panel", trouble);
}
