// Posting into a message base. The layouts are those of message_base.cpp:
//   .HDR   12 base header (128), 140 number index, 4236 identity index,
//          data start: 256-byte headers (+1 number, +5 identity, +9 next in
//          the number chain, +13 next in the identity chain, +17 first block)
//   .MSG   256-byte blocks: +0 use count (FFh free), +1 piece (max 250),
//          +252 next block (0 = last)
// Each index chain holds its keys in descending order.
#include "host/posting.h"

#include <algorithm>
#include <random>
#include <unordered_set>
#include <vector>

namespace telmor {
namespace {

constexpr size_t kUseCountOffset = 0;
constexpr uint8_t kRunCodeByte = 1;
constexpr char kCarriageReturn = 13;

SharedFile& header_file() { return message_base().header_file; }
SharedFile& text_file() { return message_base().text_file; }

bool in_file(int32_t n, int32_t records) { return n >= 1 && n <= records; }

int32_t& key_ref(MessageHeader& h, HeaderIndex k) {
  return k == HeaderIndex::kNumber ? h.number : h.id;
}
int32_t& next_ref(MessageHeader& h, HeaderIndex k) {
  return k == HeaderIndex::kNumber ? h.number_chain_next : h.identity_chain_next;
}

void write_index_entry(HeaderIndex k, int32_t key, int32_t rec) {
  Bytes b(4, 0);
  put_i32(b, 0, rec);
  WriteAt(header_file(), b.data(), IndexEntryOffset(k, key), 4);
}

enum class Entered { kDone, kPresent, kDamaged };

// Enters the header at `rec` into one index chain, keys descending. A chain
// that leaves the file, runs through a free record, does not descend or
// comes back to `rec` is damaged: nothing is written then.
Entered enter_index(HeaderIndex k, int32_t rec, MessageHeader& h) {
  const int32_t key = key_ref(h, k);
  const int32_t records = RecordCount(header_file());
  int32_t current = ReadIndexEntry(k, key);
  int32_t previous = 0;
  int32_t previous_key = 0;
  MessageHeader c;
  for (int32_t steps = 0; current != 0; ++steps) {
    if (!in_file(current, records) || steps >= records || current == rec) return Entered::kDamaged;
    ReadHeaderRecord(current, c);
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
  WriteHeaderRecord(rec, h);
  if (previous == 0) {
    write_index_entry(k, key, rec);
  } else {
    ReadHeaderRecord(previous, c);
    next_ref(c, k) = rec;
    WriteHeaderRecord(previous, c);
  }
  return Entered::kDone;
}

// Enters the header, moving its key by `step` while the key is present.
bool enter_moving(HeaderIndex k, int32_t rec, MessageHeader& h, int step) {
  const int32_t records = RecordCount(header_file());
  for (int32_t tries = 0; tries <= records; ++tries) {
    switch (enter_index(k, rec, h)) {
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
void remove_key(HeaderIndex k, int32_t key) {
  const int32_t records = RecordCount(header_file());
  int32_t current = ReadIndexEntry(k, key);
  int32_t previous = 0;
  MessageHeader c;
  for (int32_t steps = 0; in_file(current, records) && steps < records; ++steps) {
    ReadHeaderRecord(current, c);
    if (key_ref(c, k) == key) {
      const int32_t after = next_ref(c, k);
      if (previous == 0) {
        write_index_entry(k, key, after);
      } else {
        ReadHeaderRecord(previous, c);
        next_ref(c, k) = after;
        WriteHeaderRecord(previous, c);
      }
      return;
    }
    if (key_ref(c, k) < key) return;
    previous = current;
    current = next_ref(c, k);
  }
}

// The packed form and its flags byte (0 when nothing was packed).
std::string pack_line(std::string_view line, uint8_t& flags) {
  std::string s(line.substr(0, kMaxLineLength));
  flags = 0;
  bool has_code = false;
  for (char c : s) has_code = has_code || IsDigraphCode(static_cast<uint8_t>(c));

  // Letter groups, three-letter ones first (codes 31 down to 3).
  if (!has_code) {
    for (int code = kLastDigraphCode; code >= kFirstDigraphCode; --code) {
      if (code == 13 || code == 26) continue;
      const std::string_view group = DigraphTable[static_cast<size_t>(code - kFirstDigraphCode)];
      for (size_t at; (at = s.find(group)) != std::string::npos;) {
        s.replace(at, group.size(), 1, static_cast<char>(code));
        flags |= kGroupsReplaced;
      }
    }
  }

  // Run codes: four or more equal bytes with at least one byte after the
  // fourth become 1, length (0 for 13), byte.
  for (size_t i = 0; i + 4 < s.size();) {
    const char c = s[i];
    if (s[i + 1] == c && s[i + 2] == c && s[i + 3] == c) {
      size_t j = i + 3;
      while (j + 1 < s.size() && s[j + 1] == c) ++j;
      const size_t length = j - i + 1;
      const char count = static_cast<char>(length == 13 ? 0 : length);
      s.replace(i, length, {static_cast<char>(kRunCodeByte), count, c});
      i += 3;
    } else {
      ++i;
    }
  }

  // Packed blanks: a blank and the byte after it become that byte + 128.
  bool high = false;
  for (char c : s) high = high || static_cast<uint8_t>(c) >= 128;
  if (!high) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == ' ' && i + 1 < s.size()) {
        out += static_cast<char>(static_cast<uint8_t>(s[i + 1]) + 128);
        ++i;
        flags |= kBlanksPacked;
      } else {
        out += s[i];
      }
    }
    s = std::move(out);
  }
  if (flags != 0) s.insert(s.begin(), static_cast<char>(flags));
  return s;
}

bool reads_as_flags(uint8_t first) { return first >= 2 && first <= 6; }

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

Bytes block_bytes(const TextBlock& b) {
  Bytes r = EncodeTextBlock(b);
  r.resize(std::max<size_t>(text_file().record_size, r.size()), 0);
  return r;
}

}  // namespace

void WriteBaseHeader() {
  const Bytes b = EncodeBaseHeader(message_base().header);
  WriteAt(header_file(), b.data(), kBaseHeaderOffset, kBaseHeaderSize);
}

int32_t MessageIdWith(const MessageHeader& h, uint8_t random_part) {
  const uint32_t year = static_cast<uint32_t>((static_cast<int>(h.date[0]) - 87) & 31);
  const uint32_t v = year << 27 | (h.date[1] & 15u) << 23 | (h.date[2] & 31u) << 18 |
                     (h.hour & 31u) << 13 | (h.minute & 63u) << 7 | (random_part & 127u);
  const int32_t s = static_cast<int32_t>(v);
  if (s >= 0) return s;
  return s == INT32_MIN ? INT32_MAX : -s;
}

int32_t MessageId(const MessageHeader& h) {
  static std::mt19937 generator{std::random_device{}()};
  return MessageIdWith(h, static_cast<uint8_t>(generator() & 127));
}

std::string PackLine(std::string_view line) {
  uint8_t flags = 0;
  return pack_line(line, flags);
}

std::string StoredLine(std::string_view line, bool pack) {
  std::string s;
  for (char c : line.substr(0, kMaxLineLength)) {
    if (static_cast<uint8_t>(c) != kRunCodeByte) s += c;
  }
  for (;;) {
    uint8_t flags = 0;
    std::string out = pack ? pack_line(s, flags) : s;
    if (flags != 0 || out.empty() || !reads_as_flags(static_cast<uint8_t>(out[0]))) return out;
    bool high = false;
    for (char c : out) high = high || static_cast<uint8_t>(c) >= 128;
    if (!high && out.size() < kMaxLineLength) return std::string(1, char{kBlanksPacked}) + out;
    s.erase(0, 1);
  }
}

int32_t WriteMessageText(const LineList& list, bool pack) {
  SharedFile& f = text_file();
  if (list.lines.empty() || !f.open) return 0;
  if (!LockShared(f)) return 0;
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
      WriteRecord(f, written.back(), block_bytes(last).data());
    }
    last = TextBlock{1, piece, final_block ? 0 : NextRecordNumber(f)};
    WriteRecord(f, n, block_bytes(last).data());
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
      WriteRecord(f, written.back(), block_bytes(last).data());
    }
  }
  if (failed) {
    for (int32_t n : written) FreeRecord(f, n);
    written.clear();
  }
  UnlockShared(f);
  return written.empty() ? 0 : written.front();
}

int32_t StoreMessage(MessageHeader& h, const LineList& list, bool pack) {
  if (!header_file().open || !LockShared(header_file())) return 0;
  h.first_block = WriteMessageText(list, pack);
  int32_t rec = 0;
  if (h.first_block != 0) {
    rec = InsertHeader(h, 0);
    if (rec == 0) {
      FreeMessageText(h.first_block);
      h.first_block = 0;
    }
  }
  UnlockShared(header_file());
  return rec;
}

int32_t InsertHeader(MessageHeader& h, int32_t rec) {
  const bool allocated = rec == 0;
  if (allocated) rec = AllocateRecord(header_file());
  if (!in_file(rec, RecordCount(header_file()))) return 0;
  h.status = 0;
  if (enter_moving(HeaderIndex::kNumber, rec, h, +1)) {
    if (enter_moving(HeaderIndex::kIdentity, rec, h, -1)) return rec;
    remove_key(HeaderIndex::kNumber, h.number);
  }
  if (allocated) FreeRecord(header_file(), rec);
  return 0;
}

void RemoveHeader(int32_t rec, int32_t number, int32_t id) {
  remove_key(HeaderIndex::kNumber, number);
  remove_key(HeaderIndex::kIdentity, id);
  FreeRecord(header_file(), rec);
}

void FreeMessageText(int32_t first) {
  SharedFile& f = text_file();
  if (first == 0 || !f.open || !LockShared(f)) return;
  const int32_t records = RecordCount(f);
  std::unordered_set<int32_t> seen;
  Bytes b(std::max<size_t>(f.record_size, kTextBlockSize), 0);
  for (int32_t n = first; in_file(n, records) && seen.insert(n).second;) {
    ReadRecord(f, n, b.data());
    const uint8_t uses = get_u8(b, kUseCountOffset);
    // A block already free belongs to the free chain now: touching it would
    // tie that chain into a loop.
    if (uses == kFreeRecordMark) break;
    const int32_t next = DecodeTextBlock(b).next;
    if (uses > 1) {
      put_u8(b, kUseCountOffset, static_cast<uint8_t>(uses - 1));
      WriteRecord(f, n, b.data());
    } else {
      FreeRecord(f, n);
    }
    n = next;
  }
  UnlockShared(f);
}

}  // namespace telmor
