// The hooks of a transfer: the status window on the local screen and the
// log line of each file.
#pragma once

#include "host/door_state.h"
#include "platform/serial/session.h"

namespace telmor {

void ShowTransferStatus(const DoorState& s, const serial::TransferStatus& st, bool first, bool last);
void TransferLogEvent(const serial::TransferStatus& st, serial::LogEvent event);

}  // namespace telmor
