// The shared-file header and the free mark; the table is in shared_layout.h.
#include "host/shared_layout.h"

namespace telmor {
namespace {

constexpr size_t kField0 = 0;
constexpr size_t kRecordSize = 2;
constexpr size_t kDataStart = 4;
constexpr size_t kFirstFree = 8;

constexpr size_t kMarkStatus = 0;
constexpr size_t kMarkNext = 2;

}  // namespace

SharedFileHeader DecodeSharedHeader(std::span<const uint8_t> b) {
  SharedFileHeader h;
  h.field0 = GetU16(b, kField0);
  h.record_size = GetU16(b, kRecordSize);
  h.data_start = GetI32(b, kDataStart);
  h.first_free = GetI32(b, kFirstFree);
  return h;
}

Bytes EncodeSharedHeader(const SharedFileHeader& h) {
  Bytes b(kSharedHeaderSize, 0);
  PutU16(b, kField0, h.field0);
  PutU16(b, kRecordSize, h.record_size);
  PutI32(b, kDataStart, h.data_start);
  PutI32(b, kFirstFree, h.first_free);
  return b;
}

bool HeaderIsSound(const SharedFileHeader& h, int64_t file_size) {
  // The cast keeps the comparison signed: against an unsigned 12, a data start of -1 would turn
  // into a huge number and pass both tests. A data start equal to the file size passes, as in a
  // file that holds no records yet.
  return h.record_size > 0 && h.data_start >= static_cast<int32_t>(kSharedHeaderSize) &&
         h.data_start <= file_size;
}

FreeMark DecodeFreeMark(std::span<const uint8_t> record) {
  // The link is decoded whatever the status says. In a record in use, bytes 2 to 5 are its own
  // data, so next means something only when status equals kFreeRecordMark.
  return FreeMark{GetU8(record, kMarkStatus), GetI32(record, kMarkNext)};
}

void EncodeFreeMark(const FreeMark& m, std::span<uint8_t> record) {
  PutU8(record, kMarkStatus, m.status);
  PutI32(record, kMarkNext, m.next);
}

}  // namespace telmor
