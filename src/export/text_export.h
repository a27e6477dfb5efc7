// The text packet engine: the caller's new messages as one plain text file,
// MESSAGES.TXT, in the current directory, chosen exactly as the QWK engine
// chooses them (the same subboards, checks, limits, LASTREAD.TLM and mail).
#pragma once

#include <cstdint>
#include <string>

#include "export/packet_file.h"
#include "export/qwk_export.h"
#include "host/base_reader.h"
#include "host/message_base.h"

namespace telmor {

constexpr const char* kTextPacketName = "MESSAGES.TXT";
constexpr size_t kTextBufferSize = 30001;

// Builds MESSAGES.TXT (and NEWFILES.DAT when wanted); `exported` is set to
// the number of messages written and `mail_in_packet` as ExportQwk sets it.
// 0 done, 5 MESSAGES.TXT could not be written, -1 nothing to send.
// A failed read of the host's files ends the export and is the failure.
[[nodiscard]] Result<int16_t> ExportText(const SystemConfig& sys, const ExportInputs& in,
                                         const UserRecord& caller, uint16_t& exported,
                                         int32_t& mail_in_packet);

// The block of one message of the base (whose highest number it shows),
// its text as stored.
[[nodiscard]] Status WriteTextMessage(MessageBase& base, const MessageHeader& h, PacketFile& out);
// The same, the base read through the scan's reader and the text's lines
// gathered in `body` (room kept from message to message).
[[nodiscard]] Status WriteTextMessage(BaseReader& reader, const MessageHeader& h, PacketFile& out,
                                      std::string& body);

// The heading of an area: an empty line, its name and its title centred,
// and a line of 80 C4h.
void WriteAreaHeading(PacketFile& out, const SubboardEntry& e);

}  // namespace telmor
