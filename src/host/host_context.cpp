/*
 * Remembers whether the resident BBS was found and, only then, toggles the console's raw mode, so
 * calls must pair.
 */
#include "host/host_context.h"

#include "platform/console.h"

namespace telmor {

bool HostContext::FindBbsResident() {
  resident_ = telmor::FindBbsResident();
  return resident_;
}

void HostContext::SwapBbsVectors() {
  if (!resident_) return;
  if (!swapped_)
    CurrentConsole().LeaveRaw();
  else
    CurrentConsole().EnterRaw();
  swapped_ = !swapped_;
}

}  // namespace telmor
