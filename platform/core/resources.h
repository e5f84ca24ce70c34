// The compiled resource file (.res) that a module carries, and the dialog templates in it. A library
// carries its resources between the exported symbols ce_resources and ce_resources_end.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ce {

// A resource's type or name: a number or a text.
using ResourceId = std::variant<WORD, std::u16string>;

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  WORD language = 0;
  std::span<const BYTE> data;
  const BYTE* header = nullptr;  // where the entry starts in the file: what an HRSRC points to
};

// Every entry of a .res file, or nothing when the file is malformed (an entry cut short, sizes that run
// past the end, an unterminated name).
std::optional<std::vector<ResourceEntry>> parseResourceFile(std::span<const BYTE> file);
// The .res bytes of a loaded module; empty when it carries none.
std::span<const BYTE> moduleResources(HMODULE module);

// A DLGTEMPLATE and its DLGITEMTEMPLATEs.
struct DialogItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  ResourceId className;  // 0x0080 button, 0x0081 edit, 0x0082 static, ... or a registered class
  ResourceId text;
  std::vector<BYTE> creationData;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  ResourceId menu;       // 0: none
  ResourceId className;  // 0: the dialog class
  std::u16string title;
  std::optional<std::pair<WORD, std::u16string>> font;  // with DS_SETFONT: point size and face
  std::vector<DialogItem> items;
};

// Nothing when the bytes are not a whole DLGTEMPLATE (the extended form is not read).
std::optional<DialogTemplate> parseDialogTemplate(std::span<const BYTE> bytes);

}  // namespace ce
