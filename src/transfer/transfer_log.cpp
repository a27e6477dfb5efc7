/*
 * Turns the file events of a transfer into activity log lines, one line for each event it handles,
 * with a leading mark that sets starts, completed files and aborts apart.
 */
#include "host/activity_log.h"
#include "transfer/transfer_status.h"

namespace telmor {

void TransferLogEvent(ActivityLog& log, const serial::TransferStatus& st, serial::LogEvent event) {
  using serial::LogEvent;
  switch (event) {
    case LogEvent::kReceiveStart:
    case LogEvent::kTransmitStart:
      log.LogLine("  ", "hh:mm:ss", std::string("Proto: ") + serial::ProtocolName(st.protocol));
      break;
    case LogEvent::kFileReceived:
      log.LogLine("* ", "hh:mm:ss", "Rcvd : " + st.path_name);
      break;
    case LogEvent::kFileSent:
      log.LogLine("* ", "hh:mm:ss", "Sent : " + st.path_name);
      break;
    case LogEvent::kReceiveFailed:
    case LogEvent::kReceiveSkipped:
    case LogEvent::kTransmitFailed:
    case LogEvent::kTransmitSkipped:
      // Skipped and failed files get the same line, so the log alone does not tell them apart.
      log.LogLine("? ", "hh:mm:ss", "Abort: " + st.path_name);
      break;
  }
}

}  // namespace telmor
