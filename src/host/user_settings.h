// The caller's settings in TELMOR.USR, found by his name.
#pragma once

#include <string>

#include "host/door_state.h"

namespace telmor {

// Finds the caller's record (the first whose name equals his, case and all,
// after record 0) or copies the defaults record 0.
bool LoadUserSettings(DoorState& s);

// Writes the caller's record back: over his own, or appended once when he
// had none. Other writers are refused for the length of the save.
bool SaveUserSettings(DoorState& s);

}  // namespace telmor
