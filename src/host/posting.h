// Posting into a message base: the new message is tied into the
// numbered order of the subboard, its reply thread and the addressee's mail
// chain.
#pragma once

#include <cstdint>

#include "host/message_base.h"
#include "host/message_text.h"

namespace telmor {

// Stores the text and the header (from, to, subject, date and time filled in
// by the caller) and links the new message. `reference` is 0 for a new
// thread, or -n to reply to message n. Returns the header's record number;
// 0 when nothing was stored (a lock refused, an empty text, a damaged index)
// and then every lock is released, no header is written and no text block
// is left behind. The header gets its number, identity and links. A failed
// transfer stops the posting where it happened and is returned; the locks
// are released on the way out.
[[nodiscard]] Result<int32_t> PostMessage(MessageBase& base, const LineList& text, MessageHeader& header,
                    int32_t reference);

}  // namespace telmor
