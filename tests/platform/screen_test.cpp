/*
 * Checks an in-memory text screen of 80 by 25 cells, each a character with a PC colour attribute,
 * and its rendering as ANSI sequences. Write moves the cursor, wraps and scrolls, and stores the
 * current attribute with each character; PutText overwrites characters in place. RenderAnsi then
 * turns the cells, the cursor position and its visibility into bytes for a terminal. Columns and
 * rows count from 0 in the model and from 1 in the sequences.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace telmor {
namespace {

TEST(ScreenModel, WritesAtTheCursorInTheCurrentAttribute) {
  ScreenModel s;
  s.SetAttribute(0x1E);
  s.Write("Hi\r\nthere");
  EXPECT_EQ(s.RowText(0).substr(0, 3), "Hi ");
  EXPECT_EQ(s.RowText(1).substr(0, 5), "there");
  EXPECT_EQ(s.At(0, 0), (ScreenCell{'H', 0x1E}));
  // Cells not yet written hold a blank in 0x07; setting an attribute recolours nothing by itself.
  EXPECT_EQ(s.At(2, 0), (ScreenCell{' ', 0x07}));
  EXPECT_EQ(s.CursorColumn(), 5);
  EXPECT_EQ(s.CursorRow(), 1);
}

// The tab goes to the next multiple of 8: from column 1 to 8, so b leaves the cursor at 9. Some
// literals are split because a hex escape would take the following b as another digit.
TEST(ScreenModel, ControlBytes) {
  struct Case {
    const char* text;
    const char* row0;
    int column, row;
  } cases[] = {
      {"abc\b\bX", "aXc", 2, 0},
      {"\b\bab", "ab", 2, 0},         // never left of the first column
      {"ab\rc", "cb", 1, 0},
      {"ab\nc", "ab", 3, 1},          // LF alone keeps the column
      {"a\x07" "b", "ab", 2, 0},      // BEL leaves the cells alone
      {"a\x1b" "b", "ab", 2, 0},
      {"a\tb", "a       b", 9, 0},
      {"junk\fok", "ok", 2, 0},       // form feed clears
  };
  for (const auto& c : cases) {
    ScreenModel s;
    s.Write(c.text);
    std::string row0 = s.RowText(0);
    // Drops the padding of the 80-column row; for a blank row npos + 1 is 0 and the whole string
    // goes.
    row0.erase(row0.find_last_not_of(' ') + 1);
    EXPECT_EQ(row0, c.row0) << c.text;
    EXPECT_EQ(s.CursorColumn(), c.column) << c.text;
    EXPECT_EQ(s.CursorRow(), c.row) << c.text;
  }
}

TEST(ScreenModel, WrapsAtColumn80AndScrollsAtTheBottom) {
  ScreenModel s;
  s.Write(std::string(80, 'a'));
  // The wrap happens with the 80th character itself, not with the next one.
  EXPECT_EQ(s.CursorColumn(), 0);
  EXPECT_EQ(s.CursorRow(), 1);
  s.Write(std::string(85, 'b'));
  EXPECT_EQ(s.RowText(1), std::string(80, 'b'));
  EXPECT_EQ(s.RowText(2).substr(0, 6), "bbbbb ");

  ScreenModel t;
  for (int i = 0; i < 25; ++i) t.Write("line " + std::to_string(i) + "\r\n");
  // 25 line ends from row 0: the first line has scrolled off.
  EXPECT_EQ(t.RowText(0).substr(0, 7), "line 1 ");
  EXPECT_EQ(t.RowText(23).substr(0, 8), "line 24 ");
  EXPECT_EQ(t.RowText(24), std::string(80, ' '));
  EXPECT_EQ(t.CursorRow(), 24);

  ScreenModel u;  // the last cell of the screen scrolls it, the new row in the attribute
  u.SetCursor(79, 24);
  u.SetAttribute(0x47);
  u.Write("z");
  EXPECT_EQ(u.At(79, 23).ch, 'z');
  EXPECT_EQ(u.At(0, 24), (ScreenCell{' ', 0x47}));
  EXPECT_EQ(u.CursorRow(), 24);
  EXPECT_EQ(u.CursorColumn(), 0);
}

TEST(ScreenModel, ClearUsesTheCurrentAttribute) {
  ScreenModel s;
  s.Write("text");
  s.SetAttribute(0x1F);
  s.Clear();
  EXPECT_EQ(s.At(40, 12), (ScreenCell{' ', 0x1F}));
  EXPECT_EQ(s.CursorColumn(), 0);
  EXPECT_EQ(s.CursorRow(), 0);
  // Text joins the 25 rows with 24 newlines and leaves out trailing blanks.
  EXPECT_EQ(s.Text(), std::string(24, '\n'));
}

TEST(ScreenModel, PutTextChangesCharactersOnlyAndKeepsTheCursor) {
  ScreenModel s;
  s.SetAttribute(0x1F);
  s.Write("0123456789");
  s.SetAttribute(0x07);
  s.SetCursor(5, 5);
  s.PutText(2, 0, "ab");
  EXPECT_EQ(s.RowText(0).substr(0, 6), "01ab45");
  EXPECT_EQ(s.At(2, 0).attr, 0x1F);
  EXPECT_EQ(s.CursorColumn(), 5);
  EXPECT_EQ(s.CursorRow(), 5);
  s.PutText(78, 0, "xyz");  // on into the next row, as in video memory
  EXPECT_EQ(s.At(79, 0).ch, 'y');
  EXPECT_EQ(s.At(0, 1).ch, 'z');
  s.PutText(79, 24, "end");  // past the last cell: dropped
  EXPECT_EQ(s.At(79, 24).ch, 'e');
  s.PutText(80, 0, "no");    // outside: nothing
  s.PutText(-1, 0, "no");
  EXPECT_EQ(s.RowText(0).substr(0, 2), "01");
}

TEST(ScreenModel, RevisionMovesOnEveryChange) {
  ScreenModel s;
  uint64_t r = s.Revision();
  s.Write("a");
  EXPECT_GT(s.Revision(), r);
  r = s.Revision();
  s.SetCursorVisible(false);
  EXPECT_GT(s.Revision(), r);
  r = s.Revision();
  s.PutText(0, 3, "x");
  EXPECT_GT(s.Revision(), r);
  r = s.Revision();
  (void)s.Text();
  EXPECT_EQ(s.Revision(), r);
}

// PC colours have red and blue swapped against ANSI, so 1 becomes 4 and 6 becomes 3. In 0x8C the
// top bit gives blink (5), and the low digit 12 is bright (1) plus red 4, which becomes 31.
TEST(AnsiRendering, ColoursAndThePcColourOrder) {
  struct Case {
    uint8_t attr;
    const char* want;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"}, {0x00, "\x1b[0;30;40m"}, {0x1F, "\x1b[0;1;37;44m"},
      {0x1E, "\x1b[0;1;33;44m"}, {0x04, "\x1b[0;31;40m"}, {0x8C, "\x1b[0;1;5;31;40m"},
      {0x71, "\x1b[0;34;47m"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiSgr(c.attr), c.want) << int(c.attr);
}

TEST(AnsiRendering, TheWholeScreenPlacedRowByRow) {
  ScreenModel s;
  s.SetAttribute(0x1F);
  s.Write("\xb0" "A");
  std::string plain = RenderAnsi(s, false);
  // The colour is sent again only where it changes: both written cells share one sequence, and the
  // blank after them returns to 0x07.
  EXPECT_NE(plain.find("\x1b[1;1H\x1b[0;1;37;44m\xb0" "A\x1b[0;37;40m "), std::string::npos);
  EXPECT_NE(plain.find("\x1b[25;1H"), std::string::npos);
  EXPECT_NE(plain.find("\x1b[1;3H\x1b[?25h"), std::string::npos);  // the cursor, shown
  std::string utf8 = RenderAnsi(s, true);
  EXPECT_NE(utf8.find("\xe2\x96\x91" "A"), std::string::npos);  // light shade
  s.SetCursorVisible(false);
  EXPECT_EQ(RenderAnsi(s, false).find("\x1b[?25h"), std::string::npos);
}

}  // namespace
}  // namespace telmor
