/*
 * Keeps a grid of character and attribute cells, stored row after row in one array, and turns it
 * into plain text or ANSI output. Bytes enter through Write and Put, which move the cursor and
 * scroll, while PutText and SetCell address cells directly and leave the cursor alone. Changes to
 * cells or cursor raise revision_, but a new attribute does not. RenderAnsi only reads the model.
 */
#include "platform/screen.h"

#include <algorithm>

#include "platform/charset.h"

namespace telmor {

ScreenModel::ScreenModel() { Reset(); }

void ScreenModel::Reset() {
  attr_ = 0x07;
  cells_.fill(ScreenCell{' ', attr_});
  column_ = row_ = 0;
  cursor_visible_ = true;
  ++revision_;
}

void ScreenModel::Write(std::string_view bytes) {
  for (char c : bytes) Put(static_cast<uint8_t>(c));
}

void ScreenModel::Put(uint8_t b) {
  switch (b) {
    case '\r':
      column_ = 0;
      break;
    case '\n':
      line_feed();
      break;
    case '\b':
      if (column_ > 0) --column_;
      break;
    // Returns at once because Clear has already counted the revision.
    case '\f':
      Clear();
      return;
    case '\t':
      // From column 5 this gives 8; from column 75 it gives 80, which is held at 79, so a tab
      // never wraps.
      column_ = std::min(kColumns - 1, (column_ / 8 + 1) * 8);
      break;
    default:
      if (b < 0x20) return;  // BEL, ESC and the like change no cell
      cells_[row_ * kColumns + column_] = ScreenCell{b, attr_};
      // The wrap is immediate: a character put in the last cell of the bottom row scrolls the
      // screen at once.
      if (++column_ == kColumns) {
        column_ = 0;
        line_feed();
      }
      break;
  }
  ++revision_;
}

void ScreenModel::line_feed() {
  if (row_ + 1 < kRows) ++row_;
  else scroll_up();
}

void ScreenModel::scroll_up() {
  // The ranges overlap, but a forward copy is valid because the destination starts before the
  // source.
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), ScreenCell{' ', attr_});
}

void ScreenModel::Clear() {
  cells_.fill(ScreenCell{' ', attr_});
  column_ = row_ = 0;
  ++revision_;
}

void ScreenModel::PutText(int column, int row, std::string_view text) {
  if (column < 0 || row < 0 || column >= kColumns || row >= kRows) return;
  size_t pos = static_cast<size_t>(row * kColumns + column);
  for (char c : text) {
    if (pos >= cells_.size()) break;
    // Control bytes are stored here as they come; RenderAnsi blanks them later.
    cells_[pos++].ch = static_cast<uint8_t>(c);
  }
  ++revision_;
}

void ScreenModel::SetCell(int column, int row, ScreenCell cell) {
  if (column < 0 || row < 0 || column >= kColumns || row >= kRows) return;
  cells_[row * kColumns + column] = cell;
  ++revision_;
}

ScreenCell ScreenModel::At(int column, int row) const {
  if (column < 0 || row < 0 || column >= kColumns || row >= kRows) return {};
  return cells_[row * kColumns + column];
}

void ScreenModel::SetCursor(int column, int row) {
  column_ = std::clamp(column, 0, kColumns - 1);
  row_ = std::clamp(row, 0, kRows - 1);
  ++revision_;
}

void ScreenModel::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  ++revision_;
}

std::string ScreenModel::RowText(int row) const {
  std::string s;
  if (row < 0 || row >= kRows) return s;
  s.reserve(kColumns);
  for (int c = 0; c < kColumns; ++c) s += static_cast<char>(cells_[row * kColumns + c].ch);
  return s;
}

std::string ScreenModel::Text() const {
  std::string all;
  for (int r = 0; r < kRows; ++r) {
    std::string line = RowText(r);
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    if (r > 0) all += '\n';
    all += line;
  }
  return all;
}

std::string AnsiSgr(uint8_t attr) {
  // PC colour order is blue, green, red in bits 0..2; ANSI's is red,
  // green, blue.
  static constexpr char kAnsiOf[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  // The leading 0 drops bold and blink left by the previous attribute. For example, 1Eh gives
  // ESC[0;1;33;44m.
  std::string s = "\x1b[0";
  if (attr & 0x08) s += ";1";
  if (attr & 0x80) s += ";5";
  s += ";3";
  s += kAnsiOf[attr & 7];
  s += ";4";
  s += kAnsiOf[(attr >> 4) & 7];
  s += 'm';
  return s;
}

std::string RenderAnsi(const ScreenModel& screen, bool utf8) {
  std::string out = "\x1b[?25l";
  // No cell attribute equals -1, so the first cell always emits its colours.
  int attr = -1;
  for (int r = 0; r < ScreenModel::kRows; ++r) {
    // Placing every row explicitly avoids relying on how the terminal wraps after column 80.
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < ScreenModel::kColumns; ++c) {
      ScreenCell cell = screen.At(c, r);
      if (cell.attr != attr) {
        attr = cell.attr;
        out += AnsiSgr(cell.attr);
      }
      // Control bytes stored in a cell would move the cursor: a blank.
      uint8_t ch = cell.ch < 0x20 ? ' ' : cell.ch;
      if (utf8) AppendUtf8(out, Cp437ToUnicode(ch));
      else out += static_cast<char>(ch);
    }
  }
  out += "\x1b[0m\x1b[" + std::to_string(screen.CursorRow() + 1) + ";" +
         std::to_string(screen.CursorColumn() + 1) + "H";
  if (screen.CursorVisible()) out += "\x1b[?25h";
  return out;
}

}  // namespace telmor
