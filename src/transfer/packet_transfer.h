// The question before a transfer, the transfer of a packet over the
// caller's line, and the hang-up countdown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/door_state.h"
#include "host/host_context.h"

namespace telmor {

// What a send puts on the line.
struct PacketSend {
  std::string path;          // the archive; "" the packet just made, in the work directory
  bool may_resume = false;   // the caller may hold its first bytes from an earlier call
  bool resume_refused = false;  // set when he asked to go on with a file this one is not
};

// What a ZMODEM receive of the reply packet may go on with, and what a cut
// one leaves.
struct ReplyReceive {
  // The held start of the file a sender offers to resume, by the name it
  // offers: a path, "" for none.
  std::function<std::string(const std::string& name)> held;
  std::string partial;        // out: what a cut transfer brought of its file
  uint32_t resumed_from = 0;  // out: where the sender went on from (0: the start)
};

// 'S' sends the packet (the one `send` names, else the one just made), 'R'
// receives the reply packet (resumed and kept as `receive` says). True when
// the transfer succeeded or none was needed (a local caller).
bool ConfirmAndTransfer(HostContext& host, DoorState& s, char direction, PacketSend* send = nullptr,
                        ReplyReceive* receive = nullptr);
bool TransferPacket(HostContext& host, DoorState& s, char direction, PacketSend* send = nullptr,
                    ReplyReceive* receive = nullptr);
// The COM number of the node's port-table entry (TELMOR_COMn names it).
int CallerComPort(const SystemConfig& config);
void HangUpCountdown(HostContext& host, DoorState& s);

// The archive names of the caller's packet and reply.
std::string PacketArchiveName(const DoorState& s);
std::string ReplyArchiveName(const DoorState& s);

}  // namespace telmor
