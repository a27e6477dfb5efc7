#include "transfer/drivers.h"

namespace telmor {

// The packet engines and the transfer land in their own changes; until then
// a download or an upload makes nothing and says so by its result.
bool ExportPacket(DoorState&) { return false; }
void ArchiveAndSend(DoorState&) {}
void ReceiveAndImport(DoorState&) {}

}  // namespace telmor
