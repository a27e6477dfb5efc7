// The hooks of a transfer: the status window on the local screen and the
// log line of each file.
#pragma once

#include "host/activity_log.h"
#include "host/door_state.h"
#include "platform/serial/session.h"

namespace telmor {

// The figures the status window shows, worked out from the service's state.
struct TransferFigures {
  uint32_t total_blocks = 0;  // 0 for an empty file, else size div block + 1
  uint32_t blocks_done = 0;
  uint32_t blocks_remaining = 0;
  uint32_t elapsed_seconds = 0;  // (ticks + 9) * 92 div 1675
  double throughput = 0;         // characters per second since the start position
  double efficiency = 0;         // per cent of the effective speed
  int bar_cells = 0;             // dark cells of the 40-cell progress bar
};
TransferFigures TransferFiguresOf(const serial::TransferStatus& st);

void ShowTransferStatus(const DoorState& s, const serial::TransferStatus& st, bool first, bool last);
void TransferLogEvent(ActivityLog& log, const serial::TransferStatus& st, serial::LogEvent event);

}  // namespace telmor
