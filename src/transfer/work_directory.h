// The per-node work directory TELMOR<node>.@@@ in the door's start
// directory: the packet engines write into it and reply archives are
// unpacked in it. It is the current directory while a download or an
// upload is handled.
#pragma once

#include "host/door_state.h"

namespace telmor {

// Empties one left by an interrupted run, creates the directory and makes
// it current. False when it cannot be made or entered. Until
// RemoveWorkDirectory, the program's exit path removes it too, so a run
// that ends early leaves none behind.
bool PrepareWorkDirectory(DoorState& s);
// Empties the work directory (files and links, never what a link points
// to, never a subdirectory's contents), returns to the start directory and
// removes it.
void RemoveWorkDirectory(DoorState& s);

}  // namespace telmor
