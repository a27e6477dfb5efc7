// Writing into the open message base: texts stored as packed lines in a
// chain of text blocks, headers entered into and taken out of the number and
// identity indexes, texts released, new message identities, and the base
// header written back.
//
// Every structural change happens under the lock of the file it changes:
// the header file for index chains and header records, the text file for
// text blocks. Callers hold the header file's lock over InsertHeader and
// RemoveHeader and over a whole posting or deletion; the other operations
// take the locks they need themselves (locks nest).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/message_base.h"
#include "host/message_text.h"

namespace telmor {

// The base header held by the open base, written at offset 12 of its header
// file. Writers read it again under their lock first (ReadBaseHeader).
void WriteBaseHeader();

// A new identity from the header's date and time, high bits first:
// 31-27 the low 5 bits of (year byte - 87), 26-23 month, 22-18 day,
// 17-13 hour, 12-7 minute, 6-0 a random number 0..127. A value with bit 31
// set is negated, so an identity is never negative.
int32_t MessageId(const MessageHeader& h);
// The same with a chosen random part (0..127).
int32_t MessageIdWith(const MessageHeader& h, uint8_t random_part);

// A line (at most 255 characters) in its packed form: letter groups (only
// when the line holds no code byte), run codes, packed blanks and the flags
// byte in front when anything was packed. UnpackLine gives the line back.
std::string PackLine(std::string_view line);

// The form in which a line goes into the text file, packed or not. Bytes
// the reader would take as codes are dealt with so that reading gives the
// nearest faithful text:
//  - byte 1 always starts a run code when read: it is dropped;
//  - a stored line whose first byte is 2..6 reads as a flags byte: when the
//    line holds no byte of 128 or more, a flags byte 2 (blanks packed, none
//    there) goes in front and the line reads back exactly; otherwise the
//    leading bytes in 2..6 are dropped.
// A byte 2 anywhere else reads back as itself and is kept.
std::string StoredLine(std::string_view line, bool pack);

// Writes the lines as a chain of text blocks under the text file's lock.
// Returns the first block, 0 when nothing was written: an empty list, the
// lock refused, or an allocation that gave no usable record (the blocks
// already written are then freed again).
int32_t WriteMessageText(const LineList& list, bool pack);

// Writes the text, then enters the header (first block filled in, number or
// identity moved on a collision) into both indexes, under the header file's
// lock. Returns the header's record number; 0 when nothing was stored, and
// then no header record is taken and no text block stays behind.
int32_t StoreMessage(MessageHeader& h, const LineList& list, bool pack);

// Enters the header at record `rec` (0: one is allocated) into the number
// index (while its number is present it moves up by one) and the identity
// index (while its identity is present it moves down by one), and writes it.
// Returns the record. A damaged chain (a link out of the file, to a free
// record, not descending, or looping) refuses the insert: 0 is returned, the
// header is in neither index, and a record allocated here is freed again.
int32_t InsertHeader(MessageHeader& h, int32_t rec);

// Takes the header out of both indexes and frees its record.
void RemoveHeader(int32_t rec, int32_t number, int32_t id);

// Releases a text's blocks under the text file's lock: a block used more
// than once loses one use, others are freed. The walk stops at the chain's
// end, at a block already free, out of the file, or seen before.
void FreeMessageText(int32_t first);

}  // namespace telmor
