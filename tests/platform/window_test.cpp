/*
 * Windows are checked by reading cells back from the console's screen model, not from bytes sent
 * to the caller. Tests set up a FakeConsole first and then reach it through CurrentConsole(). A
 * window goes through OpenWindow, ShowWindow, CloseTopWindow and FreeWindow, and shown windows
 * form a stack that comes off from the top. The last test follows the same cells out to a file
 * named by an environment variable.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/local_screen.h"
#include "support/fake_channel.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::FakeConsole;

// Corners are inclusive and count from 1: columns 10 to 69 and rows 5 to 19 make 60 by 15 cells,
// or 58 by 13 inside the frame. Tests change single fields of this spec.
WindowSpec status_window() {
  WindowSpec s;
  s.left = 10, s.top = 5, s.right = 69, s.bottom = 19;
  s.frame = s.clear = s.save = true;
  s.window_attr = 0x1F, s.frame_attr = 0x17, s.header_attr = 0x1E;
  s.header = " Download ";
  return s;
}

// Screen positions from 1, as the window's corners are given.
ScreenCell at(int column, int row) { return CurrentConsole().Screen().At(column - 1, row - 1); }

TEST(Windows, DrawAFramedWindowIntoTheModelOnly) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  c.Write("under the window");
  c.MoveCursor(3, 7);
  // Drops the output of the setup above, so that the later checks for empty output cover the
  // window calls alone.
  con.ClearWritten();

  Window* w = OpenWindow(status_window());
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ShowWindow(w));
  c.CursorOff();
  c.PutTextAt("Protocol:", 6, 12);
  WindowPutText(w, 2, 2, "Block check:");
  EXPECT_EQ(con.Written(), "");  // the caller's channel carries the transfer

  EXPECT_EQ(at(10, 5), (ScreenCell{0xDA, 0x17}));
  EXPECT_EQ(at(69, 5), (ScreenCell{0xBF, 0x17}));
  EXPECT_EQ(at(10, 19), (ScreenCell{0xC0, 0x17}));
  EXPECT_EQ(at(69, 19), (ScreenCell{0xD9, 0x17}));
  EXPECT_EQ(at(11, 5), (ScreenCell{0xC4, 0x17}));
  EXPECT_EQ(at(10, 12), (ScreenCell{0xB3, 0x17}));
  EXPECT_EQ(at(69, 12), (ScreenCell{0xB3, 0x17}));
  // The header sits in the middle of the top line in its own attribute.
  std::string top = c.Screen().RowText(4);
  size_t h = top.find(" Download ");
  ASSERT_NE(h, std::string::npos);
  // RowText counts from 0: 9 is the left corner, 1 steps past it, and half of the 58 - 10 spare
  // columns is 24, so the header starts at 34.
  EXPECT_EQ(h, 9u + 1 + (58 - 10) / 2);
  EXPECT_EQ(at(static_cast<int>(h) + 2, 5), (ScreenCell{'D', 0x1E}));
  // Inside: cleared in the window attribute; labels keep it.
  EXPECT_EQ(at(40, 16), (ScreenCell{' ', 0x1F}));
  // PutTextAt takes row, then column, of the whole screen; WindowPutText counts from the first
  // inside cell, so its 2, 2 is screen row 7, column 12.
  EXPECT_EQ(c.Screen().RowText(5).substr(11, 9), "Protocol:");
  EXPECT_EQ(at(12, 6).attr, 0x1F);
  EXPECT_EQ(c.Screen().RowText(6).substr(11, 12), "Block check:");
  EXPECT_EQ(at(9, 12).ch, ' ');  // outside untouched

  c.CursorOn();
  EXPECT_EQ(CloseTopWindow(), w);
  FreeWindow(w);
  EXPECT_EQ(con.Written(), "");
  EXPECT_EQ(c.Screen().RowText(0).substr(0, 17), "under the window ");
  EXPECT_EQ(c.Screen().RowText(4), std::string(80, ' '));
  EXPECT_EQ(c.CursorColumn(), 2);  // the cursor is back where it was
  EXPECT_EQ(c.CursorRow(), 6);
  EXPECT_EQ(CloseTopWindow(), nullptr);
}

// A frame needs at least one cell inside it, so columns 10 to 11 are refused, while a single cell
// without a frame is accepted.
TEST(Windows, CornersThatMakeNoWindow) {
  FakeConsole con(false);
  struct Case {
    int left, top, right, bottom;
    bool frame;
    bool ok;
  } cases[] = {
      {1, 1, 80, 25, true, true},  {0, 1, 10, 10, true, false}, {1, 1, 81, 10, true, false},
      {1, 1, 10, 26, true, false}, {10, 5, 9, 10, true, false}, {10, 5, 11, 10, true, false},
      {10, 5, 10, 5, false, true},
  };
  for (const auto& k : cases) {
    WindowSpec s = status_window();
    s.left = k.left, s.top = k.top, s.right = k.right, s.bottom = k.bottom, s.frame = k.frame;
    Window* w = OpenWindow(s);
    EXPECT_EQ(w != nullptr, k.ok) << k.left << "," << k.top << " " << k.right << "," << k.bottom;
    // Runs for the refused corners too, so FreeWindow has to accept null.
    FreeWindow(w);
  }
}

TEST(Windows, StackedWindowsComeOffInOrder) {
  FakeConsole con(false);
  Console& c = CurrentConsole();
  // Three full rows of x lie under both windows, so a cell that is not restored shows up in the
  // final comparison.
  c.Write(std::string(80 * 3, 'x'));
  std::string before = c.Screen().Text();
  WindowSpec a = status_window();
  a.left = 1, a.top = 1, a.right = 20, a.bottom = 3;
  WindowSpec b = a;
  b.left = 10, b.right = 30, b.header = " Upload ";
  b.frame = false;
  Window* wa = OpenWindow(a);
  Window* wb = OpenWindow(b);
  ASSERT_TRUE(ShowWindow(wa));
  EXPECT_FALSE(ShowWindow(wa));  // already up
  ASSERT_TRUE(ShowWindow(wb));
  EXPECT_EQ(at(10, 1), (ScreenCell{' ', 0x1F}));  // b has no frame: all inside
  EXPECT_EQ(c.Screen().RowText(0).find("Upload"), std::string::npos);
  EXPECT_EQ(CloseTopWindow(), wb);
  EXPECT_EQ(at(18, 1), (ScreenCell{0xC4, 0x17}));  // a's frame shows again
  // The 10-character header is centred in 18 inside columns, so it fills columns 6 to 15 and its
  // 'n' falls on column 10.
  EXPECT_EQ(at(10, 1), (ScreenCell{'n', 0x1E}));  // and its header
  FreeWindow(wa);  // still up: taken off first
  EXPECT_EQ(c.Screen().Text(), before);
  EXPECT_EQ(CloseTopWindow(), nullptr);
  FreeWindow(wb);
}

TEST(Windows, WithoutSaveTheCellsStay) {
  FakeConsole con(false);
  WindowSpec s = status_window();
  s.save = false;
  Window* w = OpenWindow(s);
  ASSERT_TRUE(ShowWindow(w));
  EXPECT_EQ(CloseTopWindow(), w);
  // Closing still takes the window off the stack, but with nothing saved its corner stays on the
  // screen.
  EXPECT_EQ(at(10, 5).ch, 0xDA);
  FreeWindow(w);
}

TEST(Windows, TextInsideIsCutAtTheEdge) {
  FakeConsole con(false);
  WindowSpec s = status_window();
  // Leaves one inside row of four columns. Text from column 3 has room for "ab", and row 2 would
  // land on the bottom border, which must stay whole.
  s.left = 1, s.top = 1, s.right = 6, s.bottom = 3;
  Window* w = OpenWindow(s);
  ASSERT_TRUE(ShowWindow(w));
  WindowPutText(w, 1, 3, "abcdef");
  WindowPutText(w, 2, 1, "below the inside");
  EXPECT_EQ(CurrentConsole().Screen().RowText(1).substr(0, 7), "\xb3  ab\xb3 ");
  EXPECT_EQ(at(2, 3).ch, 0xC4);
  FreeWindow(w);
}

TEST(LocalScreen, TheModelIsPaintedIntoTheNamedFile) {
  test::ScratchDir dir;
  std::string path = dir / "screen.ans";
  setenv("TELMOR_LOCAL_SCREEN", path.c_str(), 1);
  setenv("TELMOR_CHARSET", "cp437", 1);
  // Comes after the variables are set, so that a screen opened earlier does not keep its old
  // settings.
  CloseLocalScreen();
  {
    FakeConsole con(false);
    Window* w = OpenWindow(status_window());
    ASSERT_TRUE(ShowWindow(w));
    CurrentConsole().PutTextAt("Status:", 18, 12);
    CurrentConsole().Pause(0);  // an idle point paints what is pending
    std::string painted = test::ReadFile(path);
    EXPECT_NE(painted.find(" Download "), std::string::npos);
    EXPECT_NE(painted.find("Status:"), std::string::npos);
    // Attribute 1Eh is bright yellow on blue: 1 and 33 for the low digit E, 44 for the high digit
    // 1.
    EXPECT_NE(painted.find("\x1b[0;1;33;44m"), std::string::npos);  // 1Eh
    EXPECT_NE(painted.find('\xda'), std::string::npos);
    FreeWindow(w);
    painted = test::ReadFile(path);  // the window's end is painted at once
    EXPECT_EQ(painted.find(" Download "), std::string::npos);
    EXPECT_EQ(con.Written(), "");
  }
  // Unset before closing, so that later tests do not paint into this scratch file.
  unsetenv("TELMOR_LOCAL_SCREEN");
  unsetenv("TELMOR_CHARSET");
  CloseLocalScreen();
}

}  // namespace
}  // namespace telmor
