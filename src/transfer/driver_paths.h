// The places the download and upload drivers take from TELMOR.CFG: its
// directory texts joined to names, a local caller's download and upload
// directories, and paths relative to the door's start directory.
#pragma once

#include <string>

#include "host/door_state.h"
#include "host/host_context.h"

namespace telmor {

// A directory text of TELMOR.CFG with its separator, as the door joins
// names to it ("" becomes "\", the root of a drive).
std::string WithBackslash(std::string dir);

// A local caller's download or upload directory, with its separator, as the
// door resolves it; empty (the caller and the log told why) where it has no
// place on this machine. `what` names it in that line ("Download").
std::string LocalDirectory(HostContext& host, const std::string& configured, const char* what);

// Where a text of TELMOR.CFG lies: relative texts count from the door's
// start directory.
std::string DoorPath(const DoorState& s, const std::string& text);

}  // namespace telmor
