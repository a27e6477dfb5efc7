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

void WriteBaseHeader(MessageBase& base) {
  const Bytes b = EncodeBaseHeader(base.header);
  WriteAt(base.header_file, b.data(), kBaseHeaderOffset, kBaseHeaderSize);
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

int32_t WriteMessageText(MessageBase& base, const LineList& list, bool pack) {
  SharedFile& f = base.text_file;
  if (list.lines.empty() || !f.open) return 0;
  const SharedLock lock(f);
  if (!lock.Held()) return 0;
  std::vector<int32_t> written;
  TextBlock last;    // the block written last, kept to repair its link
  std::string piece;
  bool failed = false;

  // A block is written with the record the next allocation will give as its
  // link; the lock is held throughout, so that is the record the next block
  // gets. Should it differ all the same, the earlier block is put right.
  auto flush = [&](bool final_block) {
    const int32_t n = AllocateRecord(f);
    if (n < 1 || n > RecordCount(f)) return false;
    if (!written.empty() && last.next != n) {
      last.next = n;
      WriteRecord(f, written.back(), block_bytes(base, last).data());
    }
    last = TextBlock{1, piece, final_block ? 0 : NextRecordNumber(f)};
    WriteRecord(f, n, block_bytes(base, last).data());
    written.push_back(n);
    piece.clear();
    return true;
  };

  for (const std::string& line : stored_lines(list, pack)) {
    for (size_t at = 0; at < line.size() && !failed;) {
      const size_t take = std::min(line.size() - at, kMaxPieceLength - piece.size());
      piece.append(line, at, take);
      at += take;
      if (piece.size() == kMaxPieceLength) failed = !flush(false);
    }
    if (failed) break;
    piece += kCarriageReturn;
    if (piece.size() == kMaxPieceLength && !flush(false)) {
      failed = true;
      break;
    }
  }
  if (!failed) {
    if (!piece.empty()) {
      failed = !flush(true);
    } else if (!written.empty()) {
      last.next = 0;
      WriteRecord(f, written.back(), block_bytes(base, last).data());
    }
  }
  if (failed) {
    for (int32_t n : written) FreeRecord(f, n);
    written.clear();
  }
  return written.empty() ? 0 : written.front();
}

int32_t StoreMessage(MessageBase& base, MessageHeader& h, const LineList& list, bool pack) {
  if (!base.header_file.open) return 0;
  const SharedLock lock(base.header_file);
  if (!lock.Held()) return 0;
  h.first_block = WriteMessageText(base, list, pack);
  int32_t rec = 0;
  if (h.first_block != 0) {
    rec = InsertHeader(base, h, 0);
    if (rec == 0) {
      FreeMessageText(base, h.first_block);
      h.first_block = 0;
    }
  }
  return rec;
}

void FreeMessageText(MessageBase& base, int32_t first) {
  SharedFile& f = base.text_file;
  if (first == 0 || !f.open) return;
  const SharedLock lock(f);
  if (!lock.Held()) return;
  const int32_t records = RecordCount(f);
  std::unordered_set<int32_t> seen;
  Bytes b(std::max<size_t>(f.record_size, kTextBlockSize), 0);
  for (int32_t n = first; in_file(n, records) && seen.insert(n).second;) {
    ReadRecord(f, n, b.data());
    const TextBlock block = DecodeTextBlock(b);
    const uint8_t uses = block.use_count;
    // A block already free belongs to the free chain now: touching it would
    // tie that chain into a loop.
    if (uses == kFreeRecordMark) break;
    const int32_t next = block.next;
    if (uses > 1) {
      SetTextBlockUseCount(b, static_cast<uint8_t>(uses - 1));
      WriteRecord(f, n, b.data());
    } else {
      FreeRecord(f, n);
    }
    n = next;
  }
}

}  // namespace telmor
