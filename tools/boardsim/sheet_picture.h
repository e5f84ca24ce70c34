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

// The client pixel at the centre of a character cell (column, row of the sheet: see shownRows).
ce::ui::Point pixelOfCell(int column, int row);

// The rows of the sheet that its picture shows, in order: all but the empty ones between the page's last
// control and the bottom of its tab (the page's template is taller than what it holds), of which one stays.
std::vector<int> shownRows(const std::vector<ce::ui::WindowView>& views);

// The picture of `views` (as ce::ui::describe gives them, the sheet first): one line per shown row, each as
// wide as the sheet.
std::vector<std::string> drawSheet(const std::vector<ce::ui::WindowView>& views);

// How wide the picture of the sheet is, in columns.
int widthOf(const std::vector<ce::ui::WindowView>& views);

}  // namespace panel
