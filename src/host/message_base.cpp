// Message bases. Header file (.HDR):
//   file off  size  field
//          0    12  shared-file header (record size 256)
//         12   128  base header
//        140  4096  number index: 1024 chain heads, slot = MessageNumber mod 1024
//       4236  4096  identity index: 1024 chain heads, slot = MessageId mod 1024
//   data start 256  message headers
// Text file (.MSG): 256-byte text blocks after the shared-file header.
// The record layouts are in message_records.cpp. Chains of either index are
// kept in descending key order.
#include "host/message_base.h"

#include <algorithm>
#include <optional>

#include "host/base_reader.h"
#include "host/system_config.h"

namespace telmor {
namespace {

// Takes the file's own record size when that is larger than `least`, so a whole-record read cannot
// run past the buffer.
Bytes record_buffer(const SharedFile& f, uint16_t least) {
  return Bytes(std::max<size_t>(f.record_size, least), 0);
}

Result<bool> open_file(SharedFile& f, const SystemConfig& config, const std::string& assigned) {
  AssignHostFile(f, config, assigned);
  return OpenShared(f);
}

}  // namespace

// Also runs for a base never opened or already closed, so CloseMessageBase has to stand being
// repeated.
MessageBase::~MessageBase() { CloseMessageBase(*this); }

Result<bool> OpenMessageBase(MessageBase& base, const SystemConfig& config, AreaList& list,
                             std::string_view name, unsigned files) {
  const SubboardEntry* entry = FindSubboardEntry(list, name);
  if (entry == nullptr) return false;
  const std::string stem = entry->data_path + std::string(name);
  if (files & kHeaderFile) {
    // All three files close here, so when files are opened in separate calls the header must come
    // first; asking for it later drops the text and member files already open.
    CloseMessageBase(base);
    base.CurrentMember = CurrentMemberRecord{};
    // These hints and the current member belong to the base opened before; kept, they would be
    // applied to another base's records.
    base.identities_below.clear();
    TELMOR_ASSIGN(const bool opened, open_file(base.header_file, config, stem + ".HDR"));
    if (!opened) return false;
    base.name = std::string(name);
    TELMOR_TRY(ReadBaseHeader(base));
    RefreshSubboardEntry(list, name, base.header);
  }
  if (files & kTextFile) {
    TELMOR_ASSIGN(const bool opened, open_file(base.text_file, config, stem + ".MSG"));
    if (!opened) return false;
  }
  if (files & kMemberFile) {
    TELMOR_ASSIGN(const bool opened, open_file(base.member_file, config, stem + ".MBR"));
    if (!opened) return false;
  }
  return true;
}

void CloseMessageBase(MessageBase& base) {
  CloseShared(base.header_file);
  CloseShared(base.text_file);
  CloseShared(base.member_file);
}

Status ReadBaseHeader(MessageBase& base) {
  Bytes b(kBaseHeaderSize, 0);
  TELMOR_TRY(ReadAt(base.header_file, b.data(), kBaseHeaderOffset, kBaseHeaderSize));
  // Reached only after a good read, so a failed one leaves the earlier header in place.
  base.header = DecodeBaseHeader(b);
  return {};
}

int32_t IndexSlot(int32_t key) {
  // The remainder takes the sign of the key: 1029 gives slot 5, while -1 gives -1 and is moved up
  // to 1023.
  int32_t h = key % kIndexSlots;
  return h < 0 ? h + kIndexSlots : h;
}

int64_t IndexEntryOffset(HeaderIndex index, int32_t key) {
  const int64_t base = index == HeaderIndex::kNumber ? kNumberIndexOffset : kIdentityIndexOffset;
  // Entries are 4 bytes wide: key 1029 is slot 5, so its chain head lies at 140 + 20 = 160 in the
  // number index and at 4236 + 20 = 4256 in the identity index.
  return base + 4 * static_cast<int64_t>(IndexSlot(key));
}

Result<int32_t> ReadIndexEntry(MessageBase& base, HeaderIndex index, int32_t key) {
  Bytes b(4, 0);
  TELMOR_TRY(ReadAt(base.header_file, b.data(), IndexEntryOffset(index, key), 4));
  return GetI32(b, 0);
}

int32_t IndexSlotHead(std::span<const uint8_t> head, HeaderIndex index, int32_t slot) {
  // The offsets count from the start of the file, so `head` must begin at byte 0. A slot of
  // 0..1023 passes through IndexSlot unchanged.
  return GetI32(head, static_cast<size_t>(IndexEntryOffset(index, slot)));
}

Status ReadHeaderRecord(MessageBase& base, int32_t n, MessageHeader& h) {
  Bytes b = record_buffer(base.header_file, 0);
  TELMOR_TRY(ReadRecord(base.header_file, n, b.data()));
  h = DecodeMessageHeader(b);
  return {};
}

Status WriteHeaderRecord(MessageBase& base, int32_t n, const MessageHeader& h) {
  Bytes b = EncodeMessageHeader(h);
  // Pads with zeros or cuts to the file's record size, so the write is given exactly one record.
  b.resize(base.header_file.record_size, 0);
  TELMOR_TRY(WriteRecord(base.header_file, n, b.data()));
  return {};
}

Result<int32_t> ReadHeaderByNumber(MessageBase& base, MessageHeader& buffer, HeaderIndex index,
                           int32_t key, int32_t hint) {
  BaseReader reader(base);
  return reader.FindHeader(buffer, index, key, hint);
}

Result<int32_t> FindLiveHeader(MessageBase& base, HeaderIndex index, int32_t key, MessageHeader& h,
                       int32_t hint) {
  // Returns before any read, so h keeps its old contents for a key of 0.
  if (key == 0) return 0;
  TELMOR_ASSIGN(const int32_t rec, ReadHeaderByNumber(base, h, index, key, hint));
  // A free record still ends up in h, so callers must go by the returned number and not by h.
  return rec != 0 && h.status != kFreeRecordMark ? rec : 0;
}

Status ReadMessageText(MessageBase& base, int32_t first, LineList& list, bool fresh) {
  // Emptied before the read, so the old lines are gone even if reading then fails.
  if (fresh) FreeLineList(list);
  BaseReader reader(base);
  return reader.ForEachLine(first, [&list](std::string_view line) { AppendLine(list, line); });
}

MessageChain::MessageChain(MessageBase& base, ChainLink link, int32_t first_number,
                           int32_t first_hint, BaseReader* reader)
    : base_(base), link_(link), number_(first_number), hint_(first_hint), reader_(reader) {}

Result<int32_t> MessageChain::Next(MessageHeader& h) {
  if (number_ == 0) return 0;
  // Without a reader of the walk's own, every step reads afresh.
  std::optional<BaseReader> fresh;
  // The optional keeps a reader made here alive until the end of this call; it is built only when
  // the walk was given none.
  BaseReader& reader = reader_ != nullptr ? *reader_ : fresh.emplace(base_);
  TELMOR_ASSIGN(const int32_t n, reader.FindHeader(h, HeaderIndex::kNumber, number_, hint_));
  TELMOR_ASSIGN(const int32_t records, reader.HeaderCount());
  // A record seen before ends the walk: with records 4, 9, 4 the third call returns 0. The step
  // count is a second bound, and clearing number_ makes later calls return 0 too. h has already
  // been overwritten by then.
  if (n == 0 || !seen_.Insert(n) || ++steps_ > records) {
    number_ = 0;
    return 0;
  }
  // Number and hint must come from the same link, since the hint is the record tried first for
  // that number.
  number_ = link_ == ChainLink::kPosting ? h.next_number : h.mail_next;
  hint_ = link_ == ChainLink::kPosting ? h.next_hint : h.mail_next_hint;
  return n;
}

bool IsFromCaller(const SystemConfig& config, const MessageHeader& h, const UserRecord& caller) {
  // Both must match: the same name under another record number, or that number with another name,
  // is not the caller.
  return h.from_user == config.CurrentUserRecord() && h.from == caller.Name();
}

}  // namespace telmor
