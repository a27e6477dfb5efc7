// The header indexes. The slots and the chain links are those of
// message_base.h and message_records.h.
#include "host/message_index.h"

#include <cstdint>

namespace telmor {
namespace {

bool in_file(int32_t n, int32_t records) { return n >= 1 && n <= records; }

int32_t& key_ref(MessageHeader& h, HeaderIndex k) {
  return k == HeaderIndex::kNumber ? h.number : h.id;
}
int32_t& next_ref(MessageHeader& h, HeaderIndex k) {
  return k == HeaderIndex::kNumber ? h.number_chain_next : h.identity_chain_next;
}

Status write_index_entry(MessageBase& base, HeaderIndex k, int32_t key, int32_t rec) {
  Bytes b(4, 0);
  PutI32(b, 0, rec);
  return WriteAt(base.header_file, b.data(), IndexEntryOffset(k, key), 4);
}

enum class Entered { kDone, kPresent, kDamaged };

// Enters the header at `rec` into one index chain, keys descending. A chain
// that leaves the file, runs through a free record, does not descend or
// comes back to `rec` is damaged: nothing is written then.
Result<Entered> enter_index(MessageBase& base, HeaderIndex k, int32_t rec, MessageHeader& h) {
  const int32_t key = key_ref(h, k);
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  TELMOR_ASSIGN(int32_t current, ReadIndexEntry(base, k, key));
  int32_t previous = 0;
  int32_t previous_key = 0;
  MessageHeader c;
  for (int32_t steps = 0; current != 0; ++steps) {
    if (!in_file(current, records) || steps >= records || current == rec) return Entered::kDamaged;
    TELMOR_TRY(ReadHeaderRecord(base, current, c));
    const int32_t ck = key_ref(c, k);
    if (c.status == kFreeRecordMark || (previous != 0 && ck >= previous_key))
      return Entered::kDamaged;
    if (ck == key) return Entered::kPresent;
    if (ck < key) break;
    previous = current;
    previous_key = ck;
    current = next_ref(c, k);
  }
  next_ref(h, k) = current;
  TELMOR_TRY(WriteHeaderRecord(base, rec, h));
  if (previous == 0) {
    TELMOR_TRY(write_index_entry(base, k, key, rec));
  } else {
    TELMOR_TRY(ReadHeaderRecord(base, previous, c));
    next_ref(c, k) = rec;
    TELMOR_TRY(WriteHeaderRecord(base, previous, c));
  }
  return Entered::kDone;
}

// Enters the header, moving its key by `step` while the key is present.
Result<bool> enter_moving(MessageBase& base, HeaderIndex k, int32_t rec, MessageHeader& h, int step) {
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  for (int32_t tries = 0; tries <= records; ++tries) {
    TELMOR_ASSIGN(const Entered entered, enter_index(base, k, rec, h));
    switch (entered) {
      case Entered::kDone: return true;
      case Entered::kDamaged: return false;
      case Entered::kPresent: break;
    }
    int32_t& key = key_ref(h, k);
    if ((step > 0 && key == INT32_MAX) || (step < 0 && key <= 1)) return false;
    key += step;
  }
  return false;
}

// Takes the key out of its chain (bounded, like every walk over links).
Status remove_key(MessageBase& base, HeaderIndex k, int32_t key) {
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  TELMOR_ASSIGN(int32_t current, ReadIndexEntry(base, k, key));
  int32_t previous = 0;
  MessageHeader c;
  for (int32_t steps = 0; in_file(current, records) && steps < records; ++steps) {
    TELMOR_TRY(ReadHeaderRecord(base, current, c));
    if (key_ref(c, k) == key) {
      const int32_t after = next_ref(c, k);
      if (previous == 0) return write_index_entry(base, k, key, after);
      TELMOR_TRY(ReadHeaderRecord(base, previous, c));
      next_ref(c, k) = after;
      return WriteHeaderRecord(base, previous, c);
    }
    if (key_ref(c, k) < key) return {};
    previous = current;
    current = next_ref(c, k);
  }
  return {};
}

}  // namespace

Result<int32_t> InsertHeader(MessageBase& base, MessageHeader& h, int32_t rec) {
  const bool allocated = rec == 0;
  if (allocated) {
    TELMOR_ASSIGN(rec, AllocateRecord(base.header_file));
  }
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  if (!in_file(rec, records)) return 0;
  h.status = 0;
  TELMOR_ASSIGN(const bool numbered, enter_moving(base, HeaderIndex::kNumber, rec, h, +1));
  if (numbered) {
    TELMOR_ASSIGN(const bool identified, enter_moving(base, HeaderIndex::kIdentity, rec, h, -1));
    if (identified) return rec;
    TELMOR_TRY(remove_key(base, HeaderIndex::kNumber, h.number));
  }
  if (allocated) TELMOR_TRY(FreeRecord(base.header_file, rec));
  return 0;
}

Status RemoveHeader(MessageBase& base, int32_t rec, int32_t number, int32_t id) {
  TELMOR_TRY(remove_key(base, HeaderIndex::kNumber, number));
  TELMOR_TRY(remove_key(base, HeaderIndex::kIdentity, id));
  return FreeRecord(base.header_file, rec);
}

}  // namespace telmor
