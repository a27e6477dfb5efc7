// Framed text windows on the local screen (the transfer status window).
// A window draws only into the console's screen model, never on the
// caller's channel, which carries the transfer while the window is up; the
// model reaches the sysop through TELMOR_LOCAL_SCREEN.
//
//   Window* w = OpenWindow({10, 5, 69, 19, true, true, true, 0x1F, 0x17, 0x1E, " Download "});
//   if (w && ShowWindow(w)) { ... PutTextAt / WindowPutText ... }
//   FreeWindow(CloseTopWindow());
//
// Corners are screen positions counted from 1 and include the frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telmor {

struct WindowSpec {
  int left = 1, top = 1, right = 80, bottom = 25;  // corners, from 1
  bool frame = true;   // a single-line frame on the outer cells
  bool clear = true;   // the inside blanked in the window attribute
  bool save = true;    // what was under it comes back when it closes
  uint8_t window_attr = 0x07;
  uint8_t frame_attr = 0x07;
  uint8_t header_attr = 0x07;
  std::string header;  // centred in the top line of the frame
};

struct Window;

// A window, not yet on the screen; nullptr when the corners do not make one
// on the 80x25 screen (a framed one needs room inside).
Window* OpenWindow(const WindowSpec& layout);
// Puts it on the console's screen on top of the others: saves what lies
// under it if asked, frames and clears it as asked. False when it is
// already shown.
bool ShowWindow(Window* window);
// Takes the topmost window off the screen, putting back what it covered and
// the cursor; returns it (nullptr when no window is shown).
Window* CloseTopWindow();
// Releases a window; one still on the screen is taken off first.
void FreeWindow(Window* window);

// Text inside a shown window, at (column, row) of its inside counted from 1,
// in the window attribute; cut at the inside's right edge.
void WindowPutText(Window* window, int row, int column, std::string_view text);

}  // namespace telmor
