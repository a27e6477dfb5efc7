// Signals of the caller's line and of the sysop.
//
// A hang-up (SIGHUP) is carrier loss: it must not kill the door, whose run
// ends through the normal shutdown once the console sees its input end. A
// broken pipe is a write to a line that has gone (SIGPIPE ignored, the
// write fails). A fatal signal from the sysop (SIGTERM, SIGINT, SIGQUIT)
// gives the terminal back before the program dies of it.
#pragma once

namespace telmor {

void InstallSignalHandlers();
bool HangUpSignalled();

}  // namespace telmor
