// Entering message headers into the number and identity indexes of a
// base, and taking them out. Each index chain holds its keys in
// descending order. Callers hold the header file's lock over all of it.
#pragma once

#include <cstdint>

#include "host/message_base.h"

namespace telmor {

// Where a key goes in its chain: after `previous` (0: at the slot's head)
// and before `next` (0: at the chain's end).
struct IndexPlace {
  int32_t previous = 0;
  int32_t next = 0;
};

enum class KeyState {
  kFree,     // no header holds the key; its place is found
  kTaken,    // a header holds it already
  kDamaged,  // the chain leaves the file, runs through a free record, does
             // not descend, or comes back to the record being entered
};

// Reads only: the place of `key` in its chain of the index. `rec` is the
// record about to be entered (0 when it has none yet).
[[nodiscard]] Result<KeyState> FindIndexPlace(MessageBase& base, HeaderIndex index, int32_t key,
                                              int32_t rec, IndexPlace& place);

// Reads only: the number itself when it is free, else the next higher free
// one. kTaken when none is left below the largest 32-bit number.
[[nodiscard]] Result<KeyState> FreeNumber(MessageBase& base, int32_t& number, int32_t rec,
                                          IndexPlace& place);

// Reads only: the identity itself when it is free, else a free one below
// it, never below 1. Many messages made in one minute take a run of
// identities below their minute's own. The base remembers, per minute, the
// identity its last search found below: that one and the one under it are
// tried first, so a packet posted by one node costs a few lookups a reply
// (a hint only: the index decides what is free). Otherwise the search
// steps down by doubling steps until it lands on a free identity, then
// halves back to the top of that gap: a run of n taken identities costs
// about 2 log2(n) chain lookups instead of n. kTaken when nothing is free
// down to 1.
[[nodiscard]] Result<KeyState> FreeIdentity(MessageBase& base, int32_t& id, int32_t rec,
                                            IndexPlace& place);

// The chain head of the key's slot set to `rec`.
[[nodiscard]] Status WriteIndexEntry(MessageBase& base, HeaderIndex index, int32_t key, int32_t rec);

// Enters the header at record `rec` (0: one is allocated) into the number
// index (while its number is present it moves up) and the identity index
// (while its identity is present it moves down, as FreeIdentity finds), and
// writes it. Returns the record. A damaged chain refuses the insert: 0 is
// returned, the header is in neither index, and a record allocated here is
// freed again.
[[nodiscard]] Result<int32_t> InsertHeader(MessageBase& base, MessageHeader& h, int32_t rec);

// Takes the header out of both indexes and frees its record.
[[nodiscard]] Status RemoveHeader(MessageBase& base, int32_t rec, int32_t number, int32_t id);

}  // namespace telmor
