// Storing texts and headers in a message base: texts as chains of
// text blocks, released again block by block, new message identities, and
// the base header written back.
//
// Every structural change happens under the lock of the file it changes:
// the header file for index chains and header records, the text file for
// text blocks. The operations here take the locks they need themselves
// (locks nest); callers hold the header file's lock over a whole posting or
// deletion.
#pragma once

#include <cstdint>

#include "host/message_base.h"
#include "host/message_text.h"

namespace telmor {

// The base header held by the base, written at offset 12 of its header
// file. Writers read it again under their lock first (ReadBaseHeader).
[[nodiscard]] Status WriteBaseHeader(MessageBase& base);

// A new identity from the header's date and time, high bits first:
// 31-27 the low 5 bits of (year byte - 87), 26-23 month, 22-18 day,
// 17-13 hour, 12-7 minute, 6-0 a random number 0..127. A value with bit 31
// set is negated, so an identity is never negative. The random part comes
// from the base's own generator.
int32_t MessageId(MessageBase& base, const MessageHeader& h);
// The same with a chosen random part (0..127).
int32_t MessageIdWith(const MessageHeader& h, uint8_t random_part);

// Writes the lines as a chain of text blocks under the text file's lock.
// Returns the first block, 0 when nothing was written: an empty list, the
// lock refused, or an allocation that gave no usable record (the blocks
// already written are then freed again). A failed transfer frees the
// blocks written too, as far as it can, and is returned.
[[nodiscard]] Result<int32_t> WriteMessageText(MessageBase& base, const LineList& list, bool pack);

// Writes the text, then enters the header (first block filled in, number or
// identity moved on a collision) into both indexes, under the header file's
// lock. Returns the header's record number; 0 when nothing was stored, and
// then no header record is taken and no text block stays behind.
[[nodiscard]] Result<int32_t> StoreMessage(MessageBase& base, MessageHeader& h, const LineList& list, bool pack);

// Releases a text's blocks under the text file's lock: a block used more
// than once loses one use, others are freed. The walk stops at the chain's
// end, at a block already free, out of the file, or seen before.
[[nodiscard]] Status FreeMessageText(MessageBase& base, int32_t first);

}  // namespace telmor
