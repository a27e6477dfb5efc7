// Signals of the caller's line and of the sysop.
//
// A hang-up (SIGHUP) is carrier loss: it must not kill the door, whose run
// ends through the normal shutdown once the console sees its input end. A
// broken pipe is a write to a line that has gone (SIGPIPE ignored, the
// write fails). A fatal signal from the sysop (SIGTERM, SIGINT, SIGQUIT)
// gives the terminal back before the program dies of it.
#pragma once

namespace telmor {

// The door's handlers for all of these. SIGHUP has this one owner for the
// whole program: the serial line asks it too, so a hang-up during a
// transfer ends the transfer and is still seen by the menus afterwards.
void InstallSignalHandlers();
// Only the hang-up flag and SIGPIPE ignored, for a line opened in a
// program that installed nothing else (tests, tools); idempotent.
void WatchHangUp();
bool HangUpSignalled();

}  // namespace telmor
