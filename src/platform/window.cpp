/*
 * Keeps a stack of text windows drawn over the console's screen model. OpenWindow only checks and
 * stores a layout; ShowWindow saves the covered cells, draws the window and pushes it on g_shown;
 * CloseTopWindow pops it and puts the cells back. Windows must come off in the reverse order of
 * showing, since a saved copy may hold parts of the windows below. A closed window keeps its
 * layout and can be shown again until FreeWindow deletes it.
 */
#include "platform/window.h"

#include <algorithm>
#include <vector>

#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/screen.h"

namespace telmor {

struct Window {
  WindowSpec layout;
  bool shown = false;
  std::vector<ScreenCell> under;  // cells covered, row by row
  int cursor_column = 0, cursor_row = 0;
};

namespace {

// Code page 437 single-line frame.
constexpr uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9;
constexpr uint8_t kHorizontal = 0xC4, kVertical = 0xB3;

std::vector<Window*> g_shown;  // bottom to top
ScreenModel& screen() { return CurrentConsole().Screen(); }

int inside_left(const Window& w) { return w.layout.left + (w.layout.frame ? 1 : 0); }
int inside_right(const Window& w) { return w.layout.right - (w.layout.frame ? 1 : 0); }
int inside_top(const Window& w) { return w.layout.top + (w.layout.frame ? 1 : 0); }

// Takes positions counted from 1, as layouts do, while the model counts from 0: (1, 1) is its cell
// (0, 0).
void put(ScreenModel& s, int column, int row, uint8_t ch, uint8_t attr) {
  s.SetCell(column - 1, row - 1, ScreenCell{ch, attr});
}

void draw_frame(ScreenModel& s, const WindowSpec& w) {
  for (int c = w.left + 1; c < w.right; ++c) {
    put(s, c, w.top, kHorizontal, w.frame_attr);
    put(s, c, w.bottom, kHorizontal, w.frame_attr);
  }
  for (int r = w.top + 1; r < w.bottom; ++r) {
    put(s, w.left, r, kVertical, w.frame_attr);
    put(s, w.right, r, kVertical, w.frame_attr);
  }
  put(s, w.left, w.top, kTopLeft, w.frame_attr);
  put(s, w.right, w.top, kTopRight, w.frame_attr);
  put(s, w.left, w.bottom, kBottomLeft, w.frame_attr);
  put(s, w.right, w.bottom, kBottomRight, w.frame_attr);
  int room = w.right - w.left - 1;
  std::string_view h = std::string_view(w.header).substr(0, static_cast<size_t>(room));
  // Centres the header between the corners, after the cut to fit: with left 10, right 69 and a
  // header of 10 characters, room is 58 and start is 11 + 48 / 2 = 35.
  int start = w.left + 1 + (room - static_cast<int>(h.size())) / 2;
  for (size_t i = 0; i < h.size(); ++i)
    put(s, start + static_cast<int>(i), w.top, static_cast<uint8_t>(h[i]), w.header_attr);
}

void take_off(Window* w) {
  ScreenModel& s = screen();
  const WindowSpec& sp = w->layout;
  if (sp.save && !w->under.empty()) {
    // The cells come back in the order ShowWindow saved them, row by row, so a running index is
    // enough to pair them.
    size_t i = 0;
    for (int r = sp.top; r <= sp.bottom; ++r)
      for (int c = sp.left; c <= sp.right; ++c) s.SetCell(c - 1, r - 1, w->under[i++]);
    s.SetCursor(w->cursor_column, w->cursor_row);
  }
  w->under.clear();
  w->shown = false;
  RefreshLocalScreen(s, true);
}

}  // namespace

Window* OpenWindow(const WindowSpec& layout) {
  // Corners are inclusive, so a framed window from column 10 to 12 has one column inside and
  // passes, while 10 to 11 is refused; without a frame a single cell will do.
  const int min_size = layout.frame ? 2 : 0;  // a frame needs a cell inside
  if (layout.left < 1 || layout.top < 1 || layout.right > ScreenModel::kColumns ||
      layout.bottom > ScreenModel::kRows || layout.right - layout.left < min_size ||
      layout.bottom - layout.top < min_size)
    return nullptr;
  Window* w = new Window;
  w->layout = layout;
  return w;
}

bool ShowWindow(Window* w) {
  if (!w || w->shown) return false;
  ScreenModel& s = screen();
  const WindowSpec& sp = w->layout;
  // The saving comes before any drawing, or the copy would hold the window's own frame and blanks.
  if (sp.save) {
    w->under.clear();
    for (int r = sp.top; r <= sp.bottom; ++r)
      for (int c = sp.left; c <= sp.right; ++c) w->under.push_back(s.At(c - 1, r - 1));
    w->cursor_column = s.CursorColumn();
    w->cursor_row = s.CursorRow();
  }
  if (sp.frame) draw_frame(s, sp);
  if (sp.clear) {
    int bottom = sp.bottom - (sp.frame ? 1 : 0);
    for (int r = inside_top(*w); r <= bottom; ++r)
      for (int c = inside_left(*w); c <= inside_right(*w); ++c) put(s, c, r, ' ', sp.window_attr);
  }
  w->shown = true;
  g_shown.push_back(w);
  RefreshLocalScreen(s, false);
  return true;
}

Window* CloseTopWindow() {
  if (g_shown.empty()) return nullptr;
  Window* w = g_shown.back();
  g_shown.pop_back();
  take_off(w);
  return w;
}

// Windows taken off on the way to this one are not deleted: they are only no longer shown, and
// their pointers stay valid.
void FreeWindow(Window* w) {
  if (!w) return;
  if (w->shown) {
    // Windows above it covered its cells last: they go first, in order.
    while (!g_shown.empty() && g_shown.back() != w) take_off(g_shown.back()), g_shown.pop_back();
    if (!g_shown.empty()) CloseTopWindow();
  }
  delete w;
}

void WindowPutText(Window* w, int row, int column, std::string_view text) {
  if (!w || !w->shown || row < 1 || column < 1) return;
  // Row 1 is the first row inside: with a frame whose top is 5 it is screen row 6. Text below the
  // inside is dropped, not scrolled.
  int r = inside_top(*w) + row - 1;
  int bottom = w->layout.bottom - (w->layout.frame ? 1 : 0);
  if (r > bottom) return;
  ScreenModel& s = screen();
  for (size_t i = 0; i < text.size(); ++i) {
    int c = inside_left(*w) + column - 1 + static_cast<int>(i);
    if (c > inside_right(*w)) break;
    put(s, c, r, static_cast<uint8_t>(text[i]), w->layout.window_attr);
  }
  RefreshLocalScreen(s, false);
}

}  // namespace telmor
