// A sheet's windows as lines of terminal text: one character cell for each cell of the system font
// (kBaseX by kBaseY pixels), a caption bar above the client area. Lines carry SGR attributes (bold for
// the default button, reverse for the focus, dim for what is disabled).
#pragma once

#include <string>
#include <vector>

#include "ui.h"

namespace panel {

// Rows above the sheet's client area: its caption bar.
inline constexpr int kCaptionRows = 1;

// The client pixel at the centre of a character cell (column, row of the picture), and back.
ce::ui::Point pixelOfCell(int column, int row);

// The picture of `views` (as ce::ui::describe gives them, the sheet first): one line per row, each as wide
// as the sheet.
std::vector<std::string> drawSheet(const std::vector<ce::ui::WindowView>& views);

// How wide the picture of the sheet is, in columns.
int widthOf(const std::vector<ce::ui::WindowView>& views);

}  // namespace panel
