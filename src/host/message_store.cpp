// Texts and headers into the open base. The records are those of
// message_records.h; a stored line is made by line_packing.h.
#include "host/message_store.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "host/line_packing.h"
#include "host/message_index.h"

namespace telmor {
namespace {

constexpr char kCarriageReturn = 13;

bool in_file(int32_t n, int32_t records) { return n >= 1 && n <= records; }

// A text's lines as they are stored; a carriage return inside a line ends
// it there, as reading would.
std::vector<std::string> stored_lines(const LineList& list, bool pack) {
  std::vector<std::string> out;
  for (const std::string& line : list.lines) {
    size_t from = 0;
    for (size_t cr; (cr = line.find(kCarriageReturn, from)) != std::string::npos; from = cr + 1)
      out.push_back(StoredLine(std::string_view(line).substr(from, cr - from), pack));
    out.push_back(StoredLine(std::string_view(line).substr(from), pack));
  }
  return out;
}

Bytes block_bytes(MessageBase& base, const TextBlock& b) {
  Bytes r = EncodeTextBlock(b);
  r.resize(std::max<size_t>(base.text_file.record_size, r.size()), 0);
  return r;
}

}  // namespace

Status WriteBaseHeader(MessageBase& base) {
  const Bytes b = EncodeBaseHeader(base.header);
  return WriteAt(base.header_file, b.data(), kBaseHeaderOffset, kBaseHeaderSize);
}

int32_t MessageIdWith(const MessageHeader& h, uint8_t random_part) {
  const uint32_t year = static_cast<uint32_t>((static_cast<int>(h.date[0]) - 87) & 31);
  const uint32_t v = year << 27 | (h.date[1] & 15u) << 23 | (h.date[2] & 31u) << 18 |
                     (h.hour & 31u) << 13 | (h.minute & 63u) << 7 | (random_part & 127u);
  const int32_t s = static_cast<int32_t>(v);
  if (s >= 0) return s;
  return s == INT32_MIN ? INT32_MAX : -s;
}

int32_t MessageId(MessageBase& base, const MessageHeader& h) {
  return MessageIdWith(h, static_cast<uint8_t>(base.identity_random() & 127));
}

Result<int32_t> WriteMessageText(MessageBase& base, const LineList& list, bool pack) {
  SharedFile& f = base.text_file;
  if (list.lines.empty() || !f.open) return 0;
  const SharedLock lock(f);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return 0;
  std::vector<int32_t> written;
  TextBlock last;    // the block written last, kept to repair its link
  std::string piece;

  // A block is written with the record the next allocation will give as its
  // link; the lock is held throughout, so that is the record the next block
  // gets. Should it differ all the same, the earlier block is put right.
  // False when the allocation gave no usable record.
  auto flush = [&](bool final_block) -> Result<bool> {
    TELMOR_ASSIGN(const int32_t n, AllocateRecord(f));
    TELMOR_ASSIGN(const int32_t records, RecordCount(f));
    if (n < 1 || n > records) return false;
    if (!written.empty() && last.next != n) {
      last.next = n;
      TELMOR_TRY(WriteRecord(f, written.back(), block_bytes(base, last).data()));
    }
    int32_t next = 0;
    if (!final_block) {
      TELMOR_ASSIGN(next, NextRecordNumber(f));
    }
    last = TextBlock{1, piece, next};
    TELMOR_TRY(WriteRecord(f, n, block_bytes(base, last).data()));
    written.push_back(n);
    piece.clear();
    return true;
  };

  // The blocks, false when one could not be placed.
  auto write_all = [&]() -> Result<bool> {
    for (const std::string& line : stored_lines(list, pack)) {
      for (size_t at = 0; at < line.size();) {
        const size_t take = std::min(line.size() - at, kMaxPieceLength - piece.size());
        piece.append(line, at, take);
        at += take;
        if (piece.size() == kMaxPieceLength) {
          TELMOR_ASSIGN(const bool placed, flush(false));
          if (!placed) return false;
        }
      }
      piece += kCarriageReturn;
      if (piece.size() == kMaxPieceLength) {
        TELMOR_ASSIGN(const bool placed, flush(false));
        if (!placed) return false;
      }
    }
    if (!piece.empty()) return flush(true);
    if (!written.empty()) {
      last.next = 0;
      TELMOR_TRY(WriteRecord(f, written.back(), block_bytes(base, last).data()));
    }
    return true;
  };

  // Blocks that could not be placed, or a failed transfer, send the ones
  // already written back to the free chain; a failure is then passed up
  // (should freeing fail too, the blocks stay as records no text holds).
  const Result<bool> placed = write_all();
  if (!placed.Ok() || !placed.Value()) {
    for (int32_t n : written) {
      if (const Status st = FreeRecord(f, n); !st) return placed.Ok() ? st : placed.status();
    }
    TELMOR_TRY(placed);
    return 0;
  }
  return written.empty() ? 0 : written.front();
}

Result<int32_t> StoreMessage(MessageBase& base, MessageHeader& h, const LineList& list, bool pack) {
  if (!base.header_file.open) return 0;
  const SharedLock lock(base.header_file);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return 0;
  TELMOR_ASSIGN(h.first_block, WriteMessageText(base, list, pack));
  int32_t rec = 0;
  if (h.first_block != 0) {
    TELMOR_ASSIGN(rec, InsertHeader(base, h, 0));
    if (rec == 0) {
      TELMOR_TRY(FreeMessageText(base, h.first_block));
      h.first_block = 0;
    }
  }
  return rec;
}

Status FreeMessageText(MessageBase& base, int32_t first) {
  SharedFile& f = base.text_file;
  if (first == 0 || !f.open) return {};
  const SharedLock lock(f);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return {};
  TELMOR_ASSIGN(const int32_t records, RecordCount(f));
  std::unordered_set<int32_t> seen;
  Bytes b(std::max<size_t>(f.record_size, kTextBlockSize), 0);
  for (int32_t n = first; in_file(n, records) && seen.insert(n).second;) {
    TELMOR_TRY(ReadRecord(f, n, b.data()));
    const TextBlock block = DecodeTextBlock(b);
    const uint8_t uses = block.use_count;
    // A block already free belongs to the free chain now: touching it would
    // tie that chain into a loop.
    if (uses == kFreeRecordMark) break;
    const int32_t next = block.next;
    if (uses > 1) {
      SetTextBlockUseCount(b, static_cast<uint8_t>(uses - 1));
      TELMOR_TRY(WriteRecord(f, n, b.data()));
    } else {
      TELMOR_TRY(FreeRecord(f, n));
    }
    n = next;
  }
  return {};
}

}  // namespace telmor
