// The main menu and the settings dialog.
#pragma once

#include "host/door_state.h"

namespace telmor {

void MainMenu(DoorState& s);
void ConfigureSettings(DoorState& s);
// Runs one choice of the main menu (1 Configure, 2 Download, 3 Upload) as
// if the caller had picked it.
void RunMenuChoice(DoorState& s, uint16_t choice);

}  // namespace telmor
