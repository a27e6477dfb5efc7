// The QWK packet engine: in the current directory (the download's work
// directory) it writes NEWFILES.DAT when wanted, MESSAGES.DAT with every
// new message of the subboards the caller has joined and may read and his
// unread mail, an index file per conference that gave messages,
// PERSONAL.NDX, CONTROL.DAT, DOOR.ID and the work file LASTREAD.TLM. It
// changes nothing in the message bases and knows nothing of archiving or
// transfer.
#pragma once

#include <cstdint>
#include <string>

#include "host/door_state.h"
#include "host/users.h"

namespace telmor {

// Result codes of the export engines.
enum ExportResult : int16_t {
  kExportDone = 0,
  kExportMailIndexFailed = 1,   // the mail area's index file could not be created
  kExportDoorIdFailed = 2,      // DOOR.ID could not be written
  kExportPersonalFailed = 3,    // PERSONAL.NDX could not be closed or erased
  kExportControlFailed = 4,     // CONTROL.DAT (or TOREADER.EXT) could not be created or written
  kExportMessagesFailed = 5,    // MESSAGES.DAT (or MESSAGES.TXT) could not be written
  kExportNothingNew = -1,       // no message and no new file
};

// What the download driver passes to either engine (the text engine does
// not use the SYSOP name fields, the phone or the location).
struct ExportInputs {
  std::string bbs_id;
  std::string packet_serial;
  std::string door_name;
  std::string door_version;
  std::string sysop_name;
  std::string bbs_phone;
  std::string bbs_location;
  bool own_messages = false;
  bool new_files_list = false;
  bool sysop_name_conversion = false;
  // The QWK packet carries the extension: TOREADER.EXT with the caller's
  // standing in each conference, fields too long for their slots as kludge
  // lines at the top of the text, and DOOR.ID saying so. The text packet
  // has no such thing.
  bool qwk_extensions = false;
  uint16_t per_subboard_limit = 0;
  uint16_t packet_limit = 0;
};

// Builds one packet; `exported` is set to the number of messages written,
// `mail_in_packet` to the highest number of the caller's mail it holds (0:
// none), which the pointer update takes after the transfer.
// A failed read of the host's files ends the export and is the failure.
[[nodiscard]] Result<int16_t> ExportQwk(const SystemConfig& sys, const ExportInputs& in,
                                        const UserRecord& caller, uint16_t& exported,
                                        int32_t& mail_in_packet);

// The inputs as the download driver passes them: the door's configuration,
// the caller's settings and the packet limits of his speed class.
ExportInputs ExportInputsFor(const DoorState& s, const PacketLimit& limits);

}  // namespace telmor
