// The main menu and the settings dialog.
#pragma once

#include "host/door_state.h"
#include "host/host_context.h"

namespace telmor {

void MainMenu(HostContext& host, DoorState& s);
void ConfigureSettings(HostContext& host, DoorState& s);
// Runs one choice of the main menu (1 Configure, 2 Download, 3 Upload) as
// if the caller had picked it.
void RunMenuChoice(HostContext& host, DoorState& s, uint16_t choice);

}  // namespace telmor
