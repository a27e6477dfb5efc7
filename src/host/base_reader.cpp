#include "host/base_reader.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/message_base.h"
#include "host/message_text.h"

namespace telmor {
namespace {

constexpr char kCarriageReturn = 13;
// The first read-ahead of a walk: a few records, doubled at each further
// one up to a whole piece, so a single text costs a read or two and a long
// walk soon reads 64 KiB at a time.
constexpr int32_t kFirstAheadRecords = 8;

int32_t key_of(const MessageHeader& h, HeaderIndex index) {
  return index == HeaderIndex::kNumber ? h.number : h.id;
}

int32_t chain_next_of(const MessageHeader& h, HeaderIndex index) {
  return index == HeaderIndex::kNumber ? h.number_chain_next : h.identity_chain_next;
}

// Where a piece of text holds carriage returns, a bit a byte, and whether
// it holds a run code: one pass over the piece instead of a search for
// every line.
struct PieceMarks {
  std::array<uint64_t, 4> line_ends{};
  bool runs = false;
};
static_assert(kMaxPieceLength <= 256, "a piece's marks are 256 bits");

PieceMarks mark_piece(std::string_view piece) {
  PieceMarks m;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const size_t n = piece.size();
  size_t i = 0;
  int runs = 0;
#if defined(__SSE2__)
  // Each word of marks is gathered in a register and stored once.
  const __m128i cr = _mm_set1_epi8(kCarriageReturn);
  const __m128i run = _mm_set1_epi8(static_cast<char>(kRunCode));
  auto mark16 = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    runs |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, run));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))));
  };
  for (; i + 64 <= n; i += 64)
    m.line_ends[i / 64] = mark16(i) | mark16(i + 16) << 16 | mark16(i + 32) << 32 | mark16(i + 48) << 48;
#endif
  const size_t word = i / 64;
  uint64_t ends = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) ends |= mark16(i) << (i % 64);
  // The last bytes: the 16 that end the piece, less those already marked.
  if (i < n && n >= 16) {
    const size_t left = n - i;
    ends |= mark16(n - 16) >> (16 - left) << (i % 64);
    i = n;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == kCarriageReturn) ends |= uint64_t{1} << (i % 64);
    if (p[i] == kRunCode) runs = 1;
  }
  if (word < m.line_ends.size()) m.line_ends[word] = ends;
  m.runs = runs != 0;
  return m;
}

}  // namespace

Result<int32_t> RecordWindow::Count() {
  if (count_ < 0) {
    TELMOR_ASSIGN(count_, RecordCount(file_));
  }
  return count_;
}

Result<bool> RecordWindow::Holds(int32_t n) {
  if (n < 1) return false;
  TELMOR_ASSIGN(const int32_t known, Count());
  if (n <= known) return true;
  TELMOR_ASSIGN(count_, RecordCount(file_));
  return n <= count_;
}

std::span<const uint8_t> RecordWindow::from_piece(int32_t n) const {
  const size_t size = file_.record_size;
  return std::span<const uint8_t>(piece_.data() + static_cast<size_t>(n - first_) * size, size);
}

Status RecordWindow::load(int32_t n, int32_t records) {
  const size_t size = file_.record_size;
  held_ = 0;
  piece_.resize(static_cast<size_t>(records) * size);
  TELMOR_TRY(
      ReadAt(file_, piece_.data(), RecordOffset(file_, n), static_cast<uint32_t>(piece_.size())));
  first_ = n;
  held_ = records;
  return {};
}

Result<std::span<const uint8_t>> RecordWindow::Walk(int32_t n) {
  if (n < 1) return Status::Failure(FailureKind::kRead, kDosReadFault, file_.assigned_path);
  if (!in_piece(n)) {
    const uint32_t size = std::max<uint16_t>(file_.record_size, 1);
    const int32_t most = std::max<int32_t>(1, static_cast<int32_t>(kReadPieceBytes / size));
    int32_t records = 1;
    if (walked_ != 0 && n == walked_ + 1) {
      ahead_ = ahead_ == 0 ? kFirstAheadRecords : std::min(ahead_ * 2, most);
      TELMOR_ASSIGN(const int32_t known, Count());
      records = std::clamp(std::min(ahead_, known - n + 1), 1, most);
    } else {
      ahead_ = 0;
    }
    // The records read ahead are not needed yet: a piece that cannot be
    // read (the file cut short meanwhile) falls back to the record alone.
    if (records > 1 && !load(n, records).Ok()) records = 1;
    if (records == 1) TELMOR_TRY(load(n, 1));
  }
  walked_ = n;
  return from_piece(n);
}

Result<std::span<const uint8_t>> RecordWindow::Lookup(int32_t n) {
  if (in_piece(n)) return from_piece(n);
  single_.resize(file_.record_size);
  TELMOR_TRY(ReadRecord(file_, n, single_.data()));
  return std::span<const uint8_t>(single_);
}

BaseReader::BaseReader(MessageBase& base)
    : base_(base), headers_(base.header_file), texts_(base.text_file) {}

Status BaseReader::ReadHeader(int32_t n, MessageHeader& h, bool walk) {
  Result<std::span<const uint8_t>> r = walk ? headers_.Walk(n) : headers_.Lookup(n);
  TELMOR_TRY(r.status());
  DecodeMessageHeaderInto(r.Value(), h);
  return {};
}

Result<int32_t> BaseReader::FindHeader(MessageHeader& buffer, HeaderIndex index, int32_t key,
                                       int32_t hint) {
  TELMOR_ASSIGN(const bool hint_held, headers_.Holds(hint));
  if (hint_held) {
    TELMOR_TRY(ReadHeader(hint, buffer, true));
    if (key_of(buffer, index) == key) return hint;
  }
  // The chain descends strictly, so a key that does not go down (a loop, a
  // misfiled header) means damage: the search ends there, as not found.
  TELMOR_ASSIGN(int32_t current, ReadIndexEntry(base_, index, key));
  bool first = true;
  int32_t previous_key = 0;
  for (int32_t steps = 0; current != 0; ++steps) {
    TELMOR_ASSIGN(const bool held, headers_.Holds(current));
    TELMOR_ASSIGN(const int32_t records, headers_.Count());
    if (!held || steps >= records) break;
    TELMOR_TRY(ReadHeader(current, buffer, false));
    const int32_t k = key_of(buffer, index);
    if (k == key) return current;
    if (k < key || (!first && k >= previous_key)) return 0;
    first = false;
    previous_key = k;
    current = chain_next_of(buffer, index);
  }
  return 0;
}

Result<int32_t> BaseReader::NumberOf(HeaderIndex index, int32_t key) {
  TELMOR_ASSIGN(const int32_t rec, FindHeader(looked_up_, index, key, 0));
  return rec == 0 ? 0 : looked_up_.number;
}

Status BaseReader::ForEachLine(int32_t first, LineSink line) {
  seen_.Clear();
  pending_.clear();
  pending_runs_ = false;
  for (int32_t n = first;;) {
    TELMOR_ASSIGN(const bool held, texts_.Holds(n));
    if (!held || !seen_.Insert(n)) break;
    TELMOR_ASSIGN(const std::span<const uint8_t> bytes, texts_.Walk(n));
    const TextBlockView block = DecodeTextBlockView(bytes);
    const std::string_view piece = block.piece;
    const PieceMarks marks = mark_piece(piece);
    size_t from = 0;
    for (size_t word = 0; word < marks.line_ends.size(); ++word) {
      for (uint64_t ends = marks.line_ends[word]; ends != 0; ends &= ends - 1) {
        const size_t cr = word * 64 + static_cast<size_t>(std::countr_zero(ends));
        // A line wholly within the piece is read where it lies.
        std::string_view stored;
        bool may_hold_runs = marks.runs;
        if (pending_.empty()) {
          stored = piece.substr(from, std::min(cr - from, kMaxLineLength));
        } else {
          pending_.append(piece, from, std::min(cr - from, kMaxLineLength - pending_.size()));
          stored = pending_;
          may_hold_runs = marks.runs || pending_runs_;
        }
        // A plain line without a run code is its own readable form.
        line(!may_hold_runs && !StartsWithFlags(stored)
                 ? stored
                 : UnpackLineView(stored, line_, scratch_, may_hold_runs));
        pending_.clear();
        pending_runs_ = false;
        from = cr + 1;
      }
    }
    const size_t before = pending_.size();
    pending_.append(piece, from, std::min(piece.size() - from, kMaxLineLength - pending_.size()));
    if (pending_.size() > before) pending_runs_ = pending_runs_ || marks.runs;
    n = block.next;
  }
  return {};
}

}  // namespace telmor
