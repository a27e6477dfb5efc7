// The question before a transfer, the transfer of a packet over the
// caller's line, and the hang-up countdown.
#pragma once

#include "host/door_state.h"
#include "host/host_context.h"

namespace telmor {

// What a send puts on the line.
struct PacketSend {
  std::string path;          // the archive; "" the packet just made, in the work directory
  bool may_resume = false;   // the caller may hold its first bytes from an earlier call
  bool resume_refused = false;  // set when he asked to go on with a file this one is not
};

// 'S' sends the packet (the one `send` names, else the one just made), 'R'
// receives the reply packet. True when the transfer succeeded or none was
// needed (a local caller).
bool ConfirmAndTransfer(HostContext& host, DoorState& s, char direction, PacketSend* send = nullptr);
bool TransferPacket(HostContext& host, DoorState& s, char direction, PacketSend* send = nullptr);
// The COM number of the node's port-table entry (TELMOR_COMn names it).
int CallerComPort(const SystemConfig& config);
void HangUpCountdown(HostContext& host, DoorState& s);

// The archive names of the caller's packet and reply.
std::string PacketArchiveName(const DoorState& s);
std::string ReplyArchiveName(const DoorState& s);

}  // namespace telmor
