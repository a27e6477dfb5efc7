// The main menu and the settings dialog.
#pragma once

#include "host/door_state.h"
#include "host/host_context.h"

namespace telmor {

// The main menu's answers, in the order of its items; kMenuNoAnswer (Esc,
// silence, carrier loss) and kMainQuit end the menu.
enum MainMenuAnswer : uint16_t {
  kMainConfigure = 1,
  kMainDownload = 2,
  kMainUpload = 3,
  kMainQuit = 4,
};

// The menu and its choices stop at a failed transfer of the host's files and
// return it (the run then ends, see ReportHostFailure).
[[nodiscard]] Status MainMenu(HostContext& host, DoorState& s);
void ConfigureSettings(HostContext& host, DoorState& s);
// Runs one choice of the main menu (configure, download or upload) as if
// the caller had picked it; any other answer does nothing.
[[nodiscard]] Status RunMenuChoice(HostContext& host, DoorState& s, uint16_t choice);

}  // namespace telmor
