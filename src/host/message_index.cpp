// The header indexes. The slots and the chain links are those of
// message_base.h and message_records.h.
#include "host/message_index.h"

#include <algorithm>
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
      if (previous == 0) return WriteIndexEntry(base, k, key, after);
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

// Links the header at `rec`, already written with its next link, into
// the chain at its place.
Status link_key(MessageBase& base, HeaderIndex k, int32_t key, const IndexPlace& place, int32_t rec) {
  if (place.previous == 0) return WriteIndexEntry(base, k, key, rec);
  MessageHeader c;
  TELMOR_TRY(ReadHeaderRecord(base, place.previous, c));
  next_ref(c, k) = rec;
  return WriteHeaderRecord(base, place.previous, c);
}

}  // namespace

Result<KeyState> FindIndexPlace(MessageBase& base, HeaderIndex k, int32_t key, int32_t rec,
                                IndexPlace& place) {
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  TELMOR_ASSIGN(int32_t current, ReadIndexEntry(base, k, key));
  int32_t previous = 0;
  int32_t previous_key = 0;
  MessageHeader c;
  for (int32_t steps = 0; current != 0; ++steps) {
    if (!in_file(current, records) || steps >= records || current == rec) return KeyState::kDamaged;
    TELMOR_TRY(ReadHeaderRecord(base, current, c));
    const int32_t ck = key_ref(c, k);
    if (c.status == kFreeRecordMark || (previous != 0 && ck >= previous_key))
      return KeyState::kDamaged;
    if (ck == key) return KeyState::kTaken;
    if (ck < key) break;
    previous = current;
    previous_key = ck;
    current = next_ref(c, k);
  }
  place = IndexPlace{previous, current};
  return KeyState::kFree;
}

Result<KeyState> FreeNumber(MessageBase& base, int32_t& number, int32_t rec, IndexPlace& place) {
  // Numbers are given out one above the last, so a taken one is rare (a
  // base header behind its messages): one step at a time, as many as the
  // file holds headers.
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  for (int32_t tries = 0; tries <= records; ++tries) {
    TELMOR_ASSIGN(const KeyState s, FindIndexPlace(base, HeaderIndex::kNumber, number, rec, place));
    if (s != KeyState::kTaken) return s;
    if (number == INT32_MAX) return KeyState::kTaken;
    ++number;
  }
  return KeyState::kTaken;
}

Result<KeyState> FreeIdentity(MessageBase& base, int32_t& id, int32_t rec, IndexPlace& place) {
  if (id < 1) return KeyState::kTaken;
  TELMOR_ASSIGN(KeyState s, FindIndexPlace(base, HeaderIndex::kIdentity, id, rec, place));
  if (s != KeyState::kTaken) return s;
  // A search for this minute ran here before: the identity it found, and
  // the one under it, are tried first.
  const int32_t wanted = id;
  auto below = base.identities_below.find(wanted >> 7);
  if (below != base.identities_below.end()) {
    for (const int32_t next : {below->second, below->second - 1}) {
      if (next < 1 || next >= wanted) continue;
      IndexPlace p;
      TELMOR_ASSIGN(s, FindIndexPlace(base, HeaderIndex::kIdentity, next, rec, p));
      if (s == KeyState::kDamaged) return s;
      if (s == KeyState::kFree) {
        id = below->second = next;
        place = p;
        return s;
      }
    }
  }
  // `taken` is held; step down by 1, 2, 4, ... until a free identity turns
  // up, then halve the gap between the two: the free one just below a
  // taken one is the result.
  int32_t taken = wanted;
  int32_t free_id = 0;
  IndexPlace free_place;
  for (int64_t step = 1;; step *= 2) {
    if (taken == 1) return KeyState::kTaken;
    const int32_t probe = static_cast<int32_t>(std::max<int64_t>(1, static_cast<int64_t>(wanted) - step));
    IndexPlace p;
    TELMOR_ASSIGN(s, FindIndexPlace(base, HeaderIndex::kIdentity, probe, rec, p));
    if (s == KeyState::kDamaged) return s;
    if (s == KeyState::kFree) {
      free_id = probe;
      free_place = p;
      break;
    }
    taken = probe;
  }
  while (taken - free_id > 1) {
    const int32_t mid = free_id + (taken - free_id) / 2;
    IndexPlace p;
    TELMOR_ASSIGN(s, FindIndexPlace(base, HeaderIndex::kIdentity, mid, rec, p));
    if (s == KeyState::kDamaged) return s;
    if (s == KeyState::kTaken) {
      taken = mid;
    } else {
      free_id = mid;
      free_place = p;
    }
  }
  id = base.identities_below[wanted >> 7] = free_id;
  place = free_place;
  return KeyState::kFree;
}

Status WriteIndexEntry(MessageBase& base, HeaderIndex k, int32_t key, int32_t rec) {
  Bytes b(4, 0);
  PutI32(b, 0, rec);
  return WriteAt(base.header_file, b.data(), IndexEntryOffset(k, key), 4);
}

Result<int32_t> InsertHeader(MessageBase& base, MessageHeader& h, int32_t rec) {
  const bool allocated = rec == 0;
  if (allocated) {
    TELMOR_ASSIGN(rec, AllocateRecord(base.header_file));
  }
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  if (!in_file(rec, records)) return 0;
  h.status = 0;
  // Both places are found before anything is written, so a refusal leaves
  // the indexes as they were.
  IndexPlace by_number, by_identity;
  TELMOR_ASSIGN(const KeyState numbered, FreeNumber(base, h.number, rec, by_number));
  KeyState identified = KeyState::kDamaged;
  if (numbered == KeyState::kFree) {
    TELMOR_ASSIGN(identified, FreeIdentity(base, h.id, rec, by_identity));
  }
  if (identified != KeyState::kFree) {
    if (allocated) TELMOR_TRY(FreeRecord(base.header_file, rec));
    return 0;
  }
  h.number_chain_next = by_number.next;
  h.identity_chain_next = by_identity.next;
  TELMOR_TRY(WriteHeaderRecord(base, rec, h));
  TELMOR_TRY(link_key(base, HeaderIndex::kNumber, h.number, by_number, rec));
  // The record before a place is read again as it is linked, so one that
  // comes before the new header in both chains keeps both links.
  TELMOR_TRY(link_key(base, HeaderIndex::kIdentity, h.id, by_identity, rec));
  return rec;
}

Status RemoveHeader(MessageBase& base, int32_t rec, int32_t number, int32_t id) {
  TELMOR_TRY(remove_key(base, HeaderIndex::kNumber, number));
  TELMOR_TRY(remove_key(base, HeaderIndex::kIdentity, id));
  return FreeRecord(base.header_file, rec);
}

}  // namespace telmor
