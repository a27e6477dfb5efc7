// The layout every shared record file of the host begins with, and the mark
// of a free record. This file and shared_layout.cpp are the only ones that
// read or write these bytes; everything else uses the named fields.
//
// File header:
//   off  size  field
//     0     2  (host's own)
//     2     2  record size in bytes (unsigned)
//     4     4  byte offset of record 1, the data start (signed)
//     8     4  first free record, 0 when none (signed)
//    12   ...  the file's own header bytes (a tree keeps its root here)
// Record n (from 1) lies at (n - 1) * record size + data start.
//
// Free record (its first six bytes):
//   off  size  field
//     0     1  status: FFh free; a record in use has anything else here
//     1     1  (left as it was)
//     2     4  next free record (signed), 0 ends the chain
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bytes.h"

namespace telmor {

constexpr size_t kSharedHeaderSize = 12;
constexpr size_t kFreeMarkSize = 6;
// The status byte of a free record (a message header, a text block's use
// count, a tree node's status: all are the record's byte 0).
constexpr uint8_t kFreeRecordMark = 0xFF;

struct SharedFileHeader {
  uint16_t field0 = 0;
  uint16_t record_size = 0;
  int32_t data_start = 0;
  int32_t first_free = 0;
};

// From and to the 12 header bytes.
SharedFileHeader DecodeSharedHeader(std::span<const uint8_t> bytes);
Bytes EncodeSharedHeader(const SharedFileHeader& h);

// True when the header describes a usable file: a record size above 0 and a
// data start from byte 12 up to the end of the file.
bool HeaderIsSound(const SharedFileHeader& h, int64_t file_size);

struct FreeMark {
  uint8_t status = 0;
  int32_t next = 0;
};

// From a record's first six bytes, and back over them: byte 1 and the bytes
// after the mark keep what they held.
FreeMark DecodeFreeMark(std::span<const uint8_t> record);
void EncodeFreeMark(const FreeMark& m, std::span<uint8_t> record);

}  // namespace telmor
