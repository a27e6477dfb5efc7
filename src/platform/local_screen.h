// The sysop's local screen. On DOS the door's screen was the machine's own
// monitor; here, when TELMOR_LOCAL_SCREEN names a terminal device or a
// file, the screen model is painted there whole as ANSI text (a file is
// rewritten from its start, so it always holds the latest screen). Without
// the variable nothing is painted. Nothing here ever touches the caller's
// channel.
#pragma once

#include "platform/screen.h"

namespace telmor {

// Paints the model when it changed since the last paint: at once with
// `force`, otherwise at most every 100 ms, so a busy transfer does not
// repaint for every byte. Idle points (waiting for a key, the end of a
// window) force the last change out.
void RefreshLocalScreen(const ScreenModel& screen, bool force);

// Closes the local screen; the next refresh looks at TELMOR_LOCAL_SCREEN
// again (tests change it).
void CloseLocalScreen();

}  // namespace telmor
