// The download and upload drivers the main menu calls.
#pragma once

#include "host/door_state.h"
#include "host/host_context.h"
#include "transfer/work_directory.h"

namespace telmor {

// Makes the packet in the work directory. False when there is nothing to send
// or it could not be made (the driver has told the caller why).
//
// Each driver stops at a failed transfer of the host's files and returns
// it; what the caller and the sysop are told of it is the door's to say.
[[nodiscard]] Result<bool> ExportPacket(HostContext& host, DoorState& s);
// Archives the packet and sends it (or, for a local caller, puts it in the
// download directory), then moves the pointers and the packet counter.
[[nodiscard]] Status ArchiveAndSend(HostContext& host, DoorState& s);
// Receives the reply archive, unpacks it and posts the replies.
[[nodiscard]] Status ReceiveAndImport(HostContext& host, DoorState& s);

}  // namespace telmor
