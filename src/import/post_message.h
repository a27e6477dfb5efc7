// Posting a reply into the open message base and keeping the base within its
// size: the new message is tied into the numbered order of the subboard, its
// reply thread and the addressee's mail chain; the oldest messages go when
// the base holds more than its maximum.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/message_base.h"
#include "host/message_text.h"

namespace telmor {

// Gives the addressee of private mail a member record in the open base when
// he has none and is a user of the BBS (the user file must be open).
void EnsureMailbox(std::string_view name);

// Stores the text and the header (from, to, subject, date and time filled in
// by the caller) and links the new message. `reference` is 0 for a new
// thread, or -n to reply to message n. Returns the header's record number;
// 0 when nothing was stored (a lock refused, an empty text, a damaged index)
// and then every lock is released, no header is written and no text block
// is left behind. The header gets its number, identity and links.
int32_t PostMessage(const LineList& text, MessageHeader& header, int32_t reference);

// Removes the message with that number from every chain, the counters, the
// addressee's member record and both indexes, and frees its header and text.
// False when it was not found or the header file's lock was refused.
bool DeleteMessage(int32_t number);

// While the base holds more than its maximum and its purge switch is set,
// deletes the oldest message that may go: messages with keep byte 1 are
// passed over, any keep byte other than 0 or 1 stops the purge, and the
// highest-numbered message (the reply just posted) is never deleted.
void PurgeMessages();

}  // namespace telmor
