// Tree index files. The layout is in tree_index.h:
//   file off  size  tree header        record off  size  tree node
//         12     4  root                        0     1  status
//         16     4  (file's own)                1     4  left child
//         20     4  count                       5     4  right child
//                                               9   ...  record data (name key at 17)
//
// A link is followed only when it names a record of the file that this walk
// has not met yet; a search never takes more steps than the file has
// records. Damaged links therefore end a search as "not found" and a walk as
// the part already walked.
#include "host/tree_index.h"

#include <algorithm>
#include <vector>

namespace telmor {
namespace {

constexpr size_t kTreeRoot = 0;
constexpr size_t kTreeField16 = 4;
constexpr size_t kTreeCount = 8;

int32_t left_of(const Bytes& r) { return GetI32(r, kNodeLeft); }
int32_t right_of(const Bytes& r) { return GetI32(r, kNodeRight); }

bool in_file(int32_t n, int32_t records) { return n >= 1 && n <= records; }

// The search of TreeSearch, with a flag for a tree whose links leave the
// file or come back to a node already passed.
struct Search {
  TreeSearchResult r;
  bool damaged = false;
};

Result<Search> search(SharedFile& f, uint8_t* key, const KeyCompare& compare) {
  Search s;
  TELMOR_ASSIGN(const int32_t records, RecordCount(f));
  TELMOR_ASSIGN(int32_t current, TreeRoot(f));
  int32_t last = 0;
  uint8_t result = 0;
  // The comparison reads the name key at offset 17 whatever the record
  // size: a file whose records are shorter than the key (a damaged header)
  // is read into a buffer that still holds it.
  Bytes record(std::max<size_t>(f.record_size, kNameKeyOffset + kNameKeyWidth), 0);
  for (int32_t steps = 0; current != 0; ++steps) {
    if (!in_file(current, records) || steps >= records) {
      s.damaged = true;
      return s;
    }
    TELMOR_TRY(ReadRecord(f, current, record.data()));
    result = compare(key, record.data());
    last = current;
    current = result == 0 ? left_of(record) : result == 2 ? right_of(record) : 0;
    if (result != 1) s.r.parent = last;
  }
  s.r.found = last;
  s.r.result = result;
  if (result == 1) std::copy_n(record.begin(), f.record_size, key);
  return s;
}

// The header's count moved by one. A damaged header may hold any value; the
// count wraps as the host's 32-bit arithmetic does instead of overflowing.
int32_t step_count(int32_t count, int32_t by) {
  return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(by));
}

// Points the link of `parent` that leads to `node` at `to`; the root when
// there is no parent.
Status replace_link(SharedFile& f, TreeHeader& h, int32_t parent, int32_t node, int32_t to) {
  if (parent == 0) {
    h.root = to;
    return {};
  }
  Bytes p(f.record_size, 0);
  TELMOR_TRY(ReadRecord(f, parent, p.data()));
  PutI32(p, left_of(p) == node ? kNodeLeft : kNodeRight, to);
  return WriteRecord(f, parent, p.data());
}

}  // namespace

uint8_t CompareNames(const uint8_t* key, const uint8_t* record) {
  const size_t max = kNameKeyWidth - 1;
  size_t kl = std::min<size_t>(key[kNameKeyOffset], max);
  size_t rl = std::min<size_t>(record[kNameKeyOffset], max);
  const uint8_t* k = key + kNameKeyOffset + 1;
  const uint8_t* r = record + kNameKeyOffset + 1;
  for (size_t i = 0; i < kl && i < rl; ++i) {
    if (k[i] < r[i]) return 0;
    if (k[i] > r[i]) return 2;
  }
  if (kl == rl) return 1;
  return kl < rl ? 0 : 2;
}

TreeHeader DecodeTreeHeader(std::span<const uint8_t> b) {
  TreeHeader h;
  h.root = GetI32(b, kTreeRoot);
  h.field16 = GetI32(b, kTreeField16);
  h.count = GetI32(b, kTreeCount);
  return h;
}

Bytes EncodeTreeHeader(const TreeHeader& h) {
  Bytes b(kTreeHeaderSize, 0);
  PutI32(b, kTreeRoot, h.root);
  PutI32(b, kTreeField16, h.field16);
  PutI32(b, kTreeCount, h.count);
  return b;
}

TreeNodeLinks DecodeNodeLinks(std::span<const uint8_t> record) {
  return TreeNodeLinks{GetI32(record, kNodeLeft), GetI32(record, kNodeRight)};
}

Result<TreeHeader> ReadTreeHeader(SharedFile& f) {
  Bytes b(kTreeHeaderSize, 0);
  TELMOR_TRY(ReadAt(f, b.data(), kTreeHeaderOffset, kTreeHeaderSize));
  return DecodeTreeHeader(b);
}

Status WriteTreeHeader(SharedFile& f, const TreeHeader& h) {
  const Bytes b = EncodeTreeHeader(h);
  return WriteAt(f, b.data(), kTreeHeaderOffset, kTreeHeaderSize);
}

Result<int32_t> TreeRoot(SharedFile& f) {
  TELMOR_ASSIGN(const TreeHeader h, ReadTreeHeader(f));
  return h.root;
}

Result<TreeSearchResult> TreeSearch(SharedFile& f, uint8_t* key, const KeyCompare& compare) {
  TELMOR_ASSIGN(const Search s, search(f, key, compare));
  return s.damaged ? TreeSearchResult{} : s.r;
}

Result<int32_t> TreeInsert(SharedFile& f, uint8_t* record, const KeyCompare& compare, int32_t n) {
  const SharedLock lock(f);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return 0;
  int32_t result = 0;
  TELMOR_ASSIGN(TreeHeader h, ReadTreeHeader(f));
  TELMOR_ASSIGN(const Search s, search(f, record, compare));
  // A damaged tree takes no new node: linking one in would hang it from a
  // path that does not lead back to the root.
  if (!s.damaged && s.r.result != 1) {
    Bytes rec(record, record + f.record_size);
    PutI32(rec, kNodeLeft, 0);
    PutI32(rec, kNodeRight, 0);
    if (n == 0) {
      TELMOR_ASSIGN(n, AllocateRecord(f));
    }
    TELMOR_TRY(WriteRecord(f, n, rec.data()));
    std::copy(rec.begin(), rec.end(), record);
    const int32_t leaf = s.r.found;
    if (leaf != 0) {
      Bytes l(f.record_size, 0);
      TELMOR_TRY(ReadRecord(f, leaf, l.data()));
      PutI32(l, s.r.result == 0 ? kNodeLeft : kNodeRight, n);
      TELMOR_TRY(WriteRecord(f, leaf, l.data()));
    } else {
      h.root = n;
    }
    h.count = step_count(h.count, 1);
    TELMOR_TRY(WriteTreeHeader(f, h));
    result = n;
  }
  return result;
}

Status TreeDelete(SharedFile& f, uint8_t* key, const KeyCompare& compare) {
  const SharedLock lock(f);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return {};
  TELMOR_ASSIGN(TreeHeader h, ReadTreeHeader(f));
  TELMOR_ASSIGN(const Search s, search(f, key, compare));
  if (s.damaged || s.r.result != 1) return {};
  const int32_t node = s.r.found;
  const int32_t parent = s.r.parent;
  Bytes stored(key, key + f.record_size);
  const int32_t l = left_of(stored);
  const int32_t r = right_of(stored);
  if (l == 0 || r == 0) {
    TELMOR_TRY(replace_link(f, h, parent, node, l + r));
  } else {
    // The in-order predecessor: from the left child, right children to the
    // last one. The path is checked before anything is written.
    TELMOR_ASSIGN(const int32_t records, RecordCount(f));
    int32_t prev = node;
    int32_t p = l;
    Bytes prev_rec = stored;
    Bytes p_rec(f.record_size, 0);
    for (int32_t steps = 0;; ++steps) {
      if (!in_file(p, records) || p == node || steps >= records) return {};
      TELMOR_TRY(ReadRecord(f, p, p_rec.data()));
      if (right_of(p_rec) == 0) break;
      prev = p;
      prev_rec = p_rec;
      p = right_of(p_rec);
    }
    if (prev != node) {
      PutI32(prev_rec, kNodeRight, left_of(p_rec));
      TELMOR_TRY(WriteRecord(f, prev, prev_rec.data()));
    }
    PutI32(p_rec, kNodeRight, r);
    if (p != l) PutI32(p_rec, kNodeLeft, l);
    TELMOR_TRY(WriteRecord(f, p, p_rec.data()));
    TELMOR_TRY(replace_link(f, h, parent, node, p));
  }
  h.count = step_count(h.count, -1);
  return WriteTreeHeader(f, h);
}

Status TreeWalk(SharedFile& f, const std::function<bool(int32_t, const Bytes&)>& visit) {
  TELMOR_ASSIGN(const int32_t records, RecordCount(f));
  if (records == 0 || f.record_size == 0) return {};
  std::vector<bool> seen(static_cast<size_t>(records) + 1, false);
  struct Pending {
    int32_t n;
    Bytes record;
  };
  std::vector<Pending> stack;
  TELMOR_ASSIGN(int32_t current, TreeRoot(f));
  for (;;) {
    while (in_file(current, records) && !seen[static_cast<size_t>(current)]) {
      seen[static_cast<size_t>(current)] = true;
      Bytes rec(f.record_size, 0);
      TELMOR_TRY(ReadRecord(f, current, rec.data()));
      const int32_t left = left_of(rec);
      stack.push_back({current, std::move(rec)});
      current = left;
    }
    if (stack.empty()) return {};
    Pending top = std::move(stack.back());
    stack.pop_back();
    if (!visit(top.n, top.record)) return {};
    current = right_of(top.record);
  }
}

}  // namespace telmor
