// Tree index files: the host's keyed files are unbalanced binary search
// trees kept inside the records of a shared record file.
//
// Tree header, at file offset 12:
//   off  size  field
//    12     4  root record number, 0 = empty tree
//    16     4  (not used by the tree; a file directory keeps its newest entry here)
//    20     4  number of records in the tree
// Tree node (a record): +0 status byte, +1 left child, +5 right child,
// +9 the record's own data. The door's trees are keyed by a name text at
// record offset 17.
//
// Every search and walk is bounded by the file's record count, so a tree
// whose links loop or point past the file ends as "not found" or as the part
// already walked.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "host/shared_file.h"

namespace telmor {

constexpr size_t kTreeHeaderOffset = 12;
constexpr size_t kTreeHeaderSize = 12;
constexpr size_t kNodeLeft = 1;
constexpr size_t kNodeRight = 5;
constexpr size_t kNameKeyOffset = 17;
constexpr size_t kNameKeyWidth = 26;

struct TreeHeader {
  int32_t root = 0;
  int32_t field16 = 0;
  int32_t count = 0;
};

// 0: the key sorts before the record's key (go left), 1: equal, 2: after.
using KeyCompare = std::function<uint8_t(const uint8_t* key, const uint8_t* record)>;

// The name texts at record offset 17, byte by byte, shorter first on a prefix.
uint8_t CompareNames(const uint8_t* key, const uint8_t* record);

// The tree header from and to its 12 bytes at file offset 12.
TreeHeader DecodeTreeHeader(std::span<const uint8_t> bytes);
Bytes EncodeTreeHeader(const TreeHeader& h);

struct TreeNodeLinks {
  int32_t left = 0;
  int32_t right = 0;
};
TreeNodeLinks DecodeNodeLinks(std::span<const uint8_t> record);

[[nodiscard]] Result<TreeHeader> ReadTreeHeader(SharedFile& f);
[[nodiscard]] Status WriteTreeHeader(SharedFile& f, const TreeHeader& h);
[[nodiscard]] Result<int32_t> TreeRoot(SharedFile& f);

struct TreeSearchResult {
  int32_t found = 0;
  int32_t parent = 0;
  uint8_t result = 0;
};

// key must be at least one record long; on a match the stored record is
// copied into it.
[[nodiscard]] Result<TreeSearchResult> TreeSearch(SharedFile& f, uint8_t* key,
                                                  const KeyCompare& compare);
// Links the record in (at record n, or at one allocated when n is 0) under
// the file's lock; its number, or 0 when the key is present, the tree is
// damaged or the lock was refused.
[[nodiscard]] Result<int32_t> TreeInsert(SharedFile& f, uint8_t* record,
                                         const KeyCompare& compare, int32_t n);
[[nodiscard]] Status TreeDelete(SharedFile& f, uint8_t* key, const KeyCompare& compare);

// In-order walk from the root (ascending key order). The visitor gets the
// record number and the record; returning false stops the walk. Bounded: a
// record is visited at most once and at most RecordCount records in all.
[[nodiscard]] Status TreeWalk(SharedFile& f, const std::function<bool(int32_t, const Bytes&)>& visit);

}  // namespace telmor
