// The 80x25 text screen as the console keeps it: a character and an
// attribute per cell, the cursor and the attribute in force. Every write of
// the console goes through it, so the cursor position is always known
// without asking a terminal; the window service and PutTextAt write into it
// and nowhere else.
//
// Positions here count from 0 (column 0..79, row 0..24). The console's
// MoveCursor and PutTextAt count from 1 and convert.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace telmor {

struct ScreenCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const ScreenCell&) const = default;
};

class ScreenModel {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  ScreenModel();

  // Blank screen in light grey on black, cursor at the top left, visible.
  void Reset();

  // Text at the cursor in the current attribute, as a teletype writes it:
  // CR to column 0, LF one row down, BS one column left (never past the
  // first), FF clears the screen, BEL and other control bytes leave the
  // cells alone, TAB moves to the next multiple of 8. Writing in the last
  // column moves to the next row; below the last row the screen scrolls up
  // and the new row is blank in the current attribute.
  void Write(std::string_view bytes);
  void Put(uint8_t byte);

  // Whole screen blank in the current attribute, cursor at the top left.
  void Clear();

  // Characters only, from (column, row) on, attributes left as they are.
  // Past the end of a row the text goes on at the start of the next, as in
  // video memory; past the last cell it is dropped. The cursor stays.
  void PutText(int column, int row, std::string_view text);

  // One cell, character and attribute (outside the screen: nothing).
  void SetCell(int column, int row, ScreenCell cell);
  ScreenCell At(int column, int row) const;  // outside: a blank cell

  void SetCursor(int column, int row);  // clamped to the screen
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  void SetCursorVisible(bool visible);
  bool CursorVisible() const { return cursor_visible_; }

  void SetAttribute(uint8_t attr) { attr_ = attr; }
  uint8_t Attribute() const { return attr_; }

  // The 80 characters of a row (code page 437 bytes).
  std::string RowText(int row) const;
  // All 25 rows, each without its trailing blanks, joined by '\n'.
  std::string Text() const;

  // Goes up by one on every change of a cell, the cursor or its visibility.
  uint64_t Revision() const { return revision_; }

 private:
  void line_feed();
  void scroll_up();

  std::array<ScreenCell, kColumns * kRows> cells_;
  int column_ = 0;
  int row_ = 0;
  uint8_t attr_ = 0x07;
  bool cursor_visible_ = true;
  uint64_t revision_ = 0;
};

// The SGR sequence that selects a PC attribute on an ANSI terminal:
// foreground 0..7 with bold for 8..15, background 0..7, blink for 80h.
std::string AnsiSgr(uint8_t attr);

// The whole model as ANSI text: every row placed and coloured, then the
// cursor placed and shown or hidden. `utf8` translates the characters.
std::string RenderAnsi(const ScreenModel& screen, bool utf8);

}  // namespace telmor
