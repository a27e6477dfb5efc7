// Posting into a message base: the new message is tied into the
// numbered order of the subboard, its reply thread and the addressee's mail
// chain.
#pragma once

#include <cstdint>
#include <string>

#include "host/message_base.h"
#include "host/message_text.h"

namespace telmor {

// Stores the text and the header (from, to, subject, date and time filled in
// by the caller) and links the new message. `reference` is 0 for a new
// thread, or -n to reply to message n. Returns the header's record number;
// 0 when nothing was stored (a lock refused, an empty text, a damaged base)
// and then every lock is released and the base is as it was. The header
// gets its number, identity and links.
//
// Before anything is written the base is checked for what the post relies
// on (record sizes, the base header's counters, the highest message present
// and last, sound index chains where the new keys go): a base that fails is
// not written, and the fault found is put in `damage` when it is given
// (left empty otherwise).
//
// A failed transfer stops the posting and is returned; what the post had
// tied in by then is put back, so the base holds no part of the message
// (at worst records that nothing refers to, when putting back fails too).
// The locks are released on the way out.
[[nodiscard]] Result<int32_t> PostMessage(MessageBase& base, const LineList& text, MessageHeader& header,
                                          int32_t reference, std::string* damage = nullptr);

}  // namespace telmor
