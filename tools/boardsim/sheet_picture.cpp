#include "sheet_picture.h"

#include <commctrl.h>

#include <algorithm>

#include "text.h"

namespace panel {
namespace {

using ce::ui::kBaseX;
using ce::ui::kBaseY;
using ce::ui::WindowView;

enum Attribute : unsigned { kPlain = 0, kBold = 1, kDim = 2, kReverse = 4 };

struct Cell {
  std::string glyph = " ";
  unsigned attribute = kPlain;
};

// Character cells, with the rectangle that drawing is clipped to (its parent's).
class Canvas {
 public:
  Canvas(int columns, int rows) : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  void clip(int left, int top, int right, int bottom) {
    clip_ = {std::max(0, left), std::max(0, top), std::min(columns_, right), std::min(rows_, bottom)};
  }
  void put(int column, int row, const std::string& glyph, unsigned attribute) {
    if (column < clip_.left || column >= clip_.right || row < clip_.top || row >= clip_.bottom) return;
    cells_[static_cast<std::size_t>(row * columns_ + column)] = {glyph, attribute};
  }
  void text(int column, int row, const std::u16string& text, unsigned attribute, int most) {
    for (int i = 0; i < static_cast<int>(text.size()) && i < most; ++i)
      put(column + i, row, ce::utf16ToUtf8(std::u16string(1, text[static_cast<std::size_t>(i)])), attribute);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (int row = 0; row < rows_; ++row) {
      std::string line;
      unsigned current = kPlain;
      for (int column = 0; column < columns_; ++column) {
        const Cell& cell = cells_[static_cast<std::size_t>(row * columns_ + column)];
        if (cell.attribute != current) {
          line += "\x1b[0";
          if (cell.attribute & kBold) line += ";1";
          if (cell.attribute & kDim) line += ";2";
          if (cell.attribute & kReverse) line += ";7";
          line += "m";
          current = cell.attribute;
        }
        line += cell.glyph;
      }
      if (current != kPlain) line += "\x1b[0m";
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  struct Clip {
    int left, top, right, bottom;
  };
  int columns_, rows_;
  std::vector<Cell> cells_;
  Clip clip_{0, 0, 0, 0};
};

// A window's cells, below the caption bar: from the cell of its top left to the cell where its right and
// bottom edges fall (exclusive), so that windows a few pixels apart keep a cell between them.
struct Cells {
  int left, top, right, bottom;
};

Cells cellsOf(const RECT& rect) {
  return {rect.left / kBaseX, kCaptionRows + rect.top / kBaseY, rect.right / kBaseX,
          kCaptionRows + rect.bottom / kBaseY};
}

int middleRow(const RECT& rect) {
  return kCaptionRows + (rect.top + rect.bottom) / 2 / kBaseY;
}

void box(Canvas& canvas, const Cells& at, unsigned attribute) {
  const int right = at.right - 1, bottom = at.bottom - 1;
  for (int column = at.left + 1; column < right; ++column) {
    canvas.put(column, at.top, "─", attribute);
    canvas.put(column, bottom, "─", attribute);
  }
  for (int row = at.top + 1; row < bottom; ++row) {
    canvas.put(at.left, row, "│", attribute);
    canvas.put(right, row, "│", attribute);
  }
  canvas.put(at.left, at.top, "┌", attribute);
  canvas.put(right, at.top, "┐", attribute);
  canvas.put(at.left, bottom, "└", attribute);
  canvas.put(right, bottom, "┘", attribute);
}

void drawButton(Canvas& canvas, const WindowView& view) {
  const Cells at = cellsOf(view.rect);
  const int width = at.right - at.left;
  unsigned attribute = view.isDefault ? kBold : kPlain;
  if (!view.enabled) attribute = kDim;
  if (view.focused) attribute |= kReverse;
  const int row = middleRow(view.rect);
  canvas.put(at.left, row, "[", attribute);
  for (int column = at.left + 1; column < at.right - 1; ++column) canvas.put(column, row, " ", attribute);
  canvas.put(at.right - 1, row, "]", attribute);
  const int label = std::min<int>(static_cast<int>(view.text.size()), width - 2);
  canvas.text(at.left + (width - label) / 2, row, view.text, attribute, label);
}

// The channel on the middle row with the thumb on it; with TBS_AUTOTICKS a tick for every position on
// the row above (below for TBS_BOTTOM), where two or so share a cell.
void drawTrackbar(Canvas& canvas, const WindowView& view) {
  const int row = middleRow(view.rect);
  const unsigned attribute = view.enabled ? kPlain : kDim;
  for (int column = view.channelLeft / kBaseX; column <= view.channelRight / kBaseX; ++column)
    canvas.put(column, row, "─", attribute);
  if (view.style & TBS_AUTOTICKS) {
    const int tickRow = (view.style & TBS_BOTTOM) && !(view.style & TBS_TOP) ? row + 1 : row - 1;
    const int span = view.rangeMax - view.rangeMin;
    for (int position = view.rangeMin; span > 0 && position <= view.rangeMax; ++position) {
      const int x = view.channelLeft + (position - view.rangeMin) * (view.channelRight - view.channelLeft) / span;
      canvas.put(x / kBaseX, tickRow, "·", attribute);
    }
  }
  // A half block in the half of the cell where the thumb stands: a cell holds about two positions, and
  // every step moves the thumb by half a cell at least. Bold for the focus; reverse would show the other
  // half.
  const char* thumb = view.thumbX % kBaseX < kBaseX / 2 ? "▌" : "▐";
  canvas.put(view.thumbX / kBaseX, row, thumb, view.focused ? attribute | kBold : attribute);
  if (view.focused) {
    canvas.put(view.channelLeft / kBaseX - 1, row, "▸", kBold);
    canvas.put(view.channelRight / kBaseX + 1, row, "◂", kBold);
  }
}

}  // namespace

ce::ui::Point pixelOfCell(int column, int row) {
  return {column * kBaseX + kBaseX / 2, (row - kCaptionRows) * kBaseY + kBaseY / 2};
}

std::vector<int> shownRows(const std::vector<WindowView>& views) {
  std::vector<int> rows;
  if (views.empty()) return rows;
  int tabBottom = -1, lastControl = -1;  // rows: the tab's bottom edge, the page's last control's last
  for (const WindowView& view : views) {
    if (view.className == u"SysTabControl32") tabBottom = cellsOf(view.rect).bottom - 1;
    if (view.depth == 2) lastControl = std::max(lastControl, cellsOf(view.rect).bottom - 1);
  }
  for (int row = 0; row < cellsOf(views.front().rect).bottom; ++row)
    if (tabBottom < 0 || row <= lastControl + 1 || row >= tabBottom) rows.push_back(row);
  return rows;
}

int widthOf(const std::vector<WindowView>& views) {
  return views.empty() ? 0 : cellsOf(views.front().rect).right;
}

std::vector<std::string> drawSheet(const std::vector<WindowView>& views) {
  if (views.empty()) return {};
  const Cells frame = cellsOf(views.front().rect);
  Canvas canvas(frame.right, frame.bottom);
  canvas.clip(0, 0, frame.right, frame.bottom);
  for (int column = 0; column < frame.right; ++column) canvas.put(column, 0, " ", kReverse | kBold);
  canvas.text(1, 0, views.front().text, kReverse | kBold, frame.right - 2);

  // Each window is clipped to its parent's cells; describe lists parents before children.
  std::vector<Cells> parents{{0, kCaptionRows, frame.right, frame.bottom}};
  for (std::size_t i = 1; i < views.size(); ++i) {
    const WindowView& view = views[i];
    parents.resize(static_cast<std::size_t>(view.depth));
    const Cells& parent = parents.back();
    canvas.clip(parent.left, parent.top, parent.right, parent.bottom);
    const Cells at = cellsOf(view.rect);
    if (view.className == u"SysTabControl32") {
      box(canvas, at, kPlain);
      canvas.put(at.left + 1, at.top, " ", kPlain);
      canvas.text(at.left + 2, at.top, view.text, kBold, at.right - at.left - 4);
      canvas.put(at.left + 2 + static_cast<int>(view.text.size()), at.top, " ", kPlain);
    } else if (view.className == u"Button") {
      drawButton(canvas, view);
    } else if (view.className == TRACKBAR_CLASSW) {
      drawTrackbar(canvas, view);
    } else if (view.className == u"Static") {
      canvas.text(at.left, at.top, view.text, view.enabled ? kPlain : kDim, at.right - at.left);
    }
    parents.push_back({std::max(at.left, parent.left), std::max(at.top, parent.top), std::min(at.right, parent.right),
                       std::min(at.bottom, parent.bottom)});
  }
  const std::vector<std::string> lines = canvas.lines();
  std::vector<std::string> shown;
  for (int row : shownRows(views)) shown.push_back(lines[static_cast<std::size_t>(row)]);
  return shown;
}

}  // namespace panel
