// The question before a transfer, the transfer of a packet over the
// caller's line, and the hang-up countdown.
#pragma once

#include "host/door_state.h"
#include "host/host_context.h"

namespace telmor {

// 'S' sends the packet just made, 'R' receives the reply packet. True when
// the transfer succeeded or none was needed (a local caller).
bool ConfirmAndTransfer(HostContext& host, DoorState& s, char direction);
bool TransferPacket(HostContext& host, DoorState& s, char direction);
// The COM number of the node's port-table entry (TELMOR_COMn names it).
int CallerComPort(const SystemConfig& config);
void HangUpCountdown(HostContext& host, DoorState& s);

// The archive names of the caller's packet and reply.
std::string PacketArchiveName(const DoorState& s);
std::string ReplyArchiveName(const DoorState& s);

}  // namespace telmor
