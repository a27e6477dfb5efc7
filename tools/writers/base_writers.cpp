// Fixture writers of the area lists and message bases. The layouts are
// those of area_list.cpp, message_base.cpp and members.cpp:
//   area record   17 name (9), 26 data path (41), 67 title (41), 108 level (2),
//                 110 read attributes (4), 114 moderator (26), 141 write attributes (4)
//   .HDR          12 base header (128), 140 number index, 4236 identity index,
//                 8332 headers of 256 bytes
//   .MSG          12 text blocks of 256 bytes: 0 use count, 1 piece (251), 252 next
//   .MBR          24 member records of 128 bytes, a tree keyed by name at 17
#include "writers/base_writers.h"

#include "host/members.h"
#include "host/tree_index.h"
#include "platform/clock.h"
#include "writers/host_writers.h"

namespace telmor {
namespace {

// Text blocks start right after the shared-file header.
constexpr int32_t kTextDataStart = kSharedHeaderSize;

// Both kinds of list share the first five fields; the moderator and the write attributes are
// filled in and encoded for subboards only.
Bytes area_record(const AreaSpec& a, uint16_t record_size, bool subboard) {
  SubboardEntry e;
  e.name = a.name;
  e.data_path = a.data_path;
  e.title = a.title;
  e.access_level = a.access_level;
  e.read_attributes = a.read_attributes;
  if (!subboard) return EncodeDirectoryRecord(DirectoryEntry{e}, record_size);
  e.moderator = a.moderator;
  e.write_attributes = a.write_attributes;
  return EncodeSubboardRecord(e, record_size);
}

std::vector<int32_t> write_areas(const std::string& path, const std::vector<AreaSpec>& areas,
                                 uint16_t record_size, bool subboard) {
  std::vector<Bytes> records;
  for (const AreaSpec& a : areas) records.push_back(area_record(a, record_size, subboard));
  return WriteTreeFile(path, record_size, records);
}

// True only when the file was created, the open had no transfer error and the file really opened;
// Ok() alone doesn't say the last.
bool create_and_open(SharedFile& f, const std::string& path, uint16_t size, int32_t start) {
  if (!CreateSharedFile(path, size, start)) return false;
  AssignShared(f, path, path);
  const Result<bool> opened = OpenShared(f);
  return opened.Ok() && opened.Value();
}

// A member record of the file's size holding only the name.
MemberRecord sized_member(std::string_view name, uint16_t record_size) {
  // The buffer is never smaller than a full member record, even when the file's record size is, so
  // setting fields stays inside it; a larger record size is followed and the rest is zero.
  MemberRecord m;
  m.raw = Bytes(std::max<size_t>(record_size, kMemberRecordSize), 0);
  m.SetName(name);
  return m;
}

}  // namespace

std::vector<int32_t> WriteSubboardFile(const std::string& posix_path,
                                       const std::vector<AreaSpec>& areas, uint16_t record_size) {
  return write_areas(posix_path, areas, record_size, true);
}

std::vector<int32_t> WriteDirectoryFile(const std::string& posix_path,
                                        const std::vector<AreaSpec>& areas, uint16_t record_size) {
  return write_areas(posix_path, areas, record_size, false);
}

// The last line gets its carriage return too: "Hi" and "there" become nine bytes. An empty line is
// a lone carriage return, and no lines at all give an empty string, for which WriteText writes no
// block.
std::string StoredText(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += '\r';
  }
  return s;
}

BaseWriter::~BaseWriter() { Close(); }

// The result tells about the whole run, not just about s: after one failure it stays false even
// for a good status, so kept_or_zero then gives zeros. Create clears the failure.
bool BaseWriter::kept(const Status& s) {
  if (!s.Ok() && failure_.Ok()) failure_ = s;
  return failure_.Ok();
}

// Resets everything left from an earlier base, so one writer can make several bases in turn. If
// one of the files can't be made, those already open are closed again. A failed write of the base
// header shows in Failure(), not in the result.
bool BaseWriter::Create(const std::string& posix_stem, const BaseHeader& header) {
  Close();
  base_ = header;
  last_record_ = 0;
  record_of_.clear();
  failure_ = Status();
  if (!create_and_open(hdr_, posix_stem + ".HDR", kMessageHeaderSize, kHeaderDataStart) ||
      !create_and_open(msg_, posix_stem + ".MSG", kTextBlockSize, kTextDataStart) ||
      !create_and_open(mbr_, posix_stem + ".MBR", kMemberRecordSize, kTreeDataStart)) {
    Close();
    return false;
  }
  write_base_header();
  return true;
}

void BaseWriter::Close() {
  CloseShared(hdr_);
  CloseShared(msg_);
  CloseShared(mbr_);
}

// base_ is the working copy and the file follows it; this has to run after any change to base_.
void BaseWriter::write_base_header() {
  const Bytes b = EncodeBaseHeader(base_);
  kept(WriteAt(hdr_, b.data(), kBaseHeaderOffset, kBaseHeaderSize));
}

void BaseWriter::write_header(int32_t rec, const MessageHeader& h) {
  const Bytes b = EncodeMessageHeader(h);
  kept(WriteRecord(hdr_, rec, b.data()));
}

MessageHeader BaseWriter::read_header(int32_t rec) {
  Bytes b(hdr_.record_size, 0);
  kept(ReadRecord(hdr_, rec, b.data()));
  return DecodeMessageHeader(b);
}

// Appends the blocks in one run after the last one, each linked to the next by number. With 7
// blocks in the file, a text of three pieces takes 8, 9 and 10 with next 9, 10 and 0. A text that
// exactly fills its last piece gets no empty block after it.
int32_t BaseWriter::WriteText(std::string_view stored) {
  if (stored.empty()) return 0;
  const int32_t first = kept_or_zero(RecordCount(msg_)) + 1;
  int32_t n = first;
  for (size_t at = 0; at < stored.size(); at += kMaxPieceLength, ++n) {
    TextBlock t;
    t.use_count = 1;
    t.piece = std::string(stored.substr(at, kMaxPieceLength));
    t.next = at + kMaxPieceLength < stored.size() ? n + 1 : 0;
    kept(WriteRecord(msg_, n, EncodeTextBlock(t).data()));
  }
  return first;
}

// Enters the header at `rec` into one index: its chain holds the keys in
// descending order. A key already present moves (a number up, an identity
// down) until it is free.
void BaseWriter::enter_chain(HeaderIndex index, int32_t rec, MessageHeader& h) {
  const bool by_number = index == HeaderIndex::kNumber;
  // Each pass starts over from the index slot, because a changed key may belong to another slot's
  // chain.
  for (;;) {
    const int32_t key = by_number ? h.number : h.id;
    Bytes entry(4, 0);
    const int64_t at = IndexEntryOffset(index, key);
    if (!kept(ReadAt(hdr_, entry.data(), at, 4))) return;
    int32_t current = GetI32(entry, 0);
    int32_t previous = 0;
    bool present = false;
    const int32_t records = kept_or_zero(RecordCount(hdr_));
    // A chain can't be longer than the file has headers, so the step limit ends the walk even if
    // the links run in a circle.
    for (int32_t steps = 0; current != 0 && steps <= records; ++steps) {
      MessageHeader c = read_header(current);
      const int32_t k = by_number ? c.number : c.id;
      if (k == key) {
        present = true;
        break;
      }
      // The first smaller key marks the place. Were 7 to enter a chain of 9 and 4, the walk would
      // stop at 4 with previous at 9, giving 9, 7, 4.
      if (k < key) break;
      previous = current;
      current = by_number ? c.number_chain_next : c.identity_chain_next;
    }
    if (present) {
      if (by_number) ++h.number;
      else --h.id;
      continue;
    }
    (by_number ? h.number_chain_next : h.identity_chain_next) = current;
    // The new header is written with its link before anything points to it. Only then does the
    // slot, or the header before it, take up rec.
    write_header(rec, h);
    if (previous == 0) {
      PutI32(entry, 0, rec);
      kept(WriteAt(hdr_, entry.data(), at, 4));
    } else {
      // Read afresh from the file so that the other index's link and the posting fields in that
      // header are kept when it is written back.
      MessageHeader p = read_header(previous);
      (by_number ? p.number_chain_next : p.identity_chain_next) = rec;
      write_header(previous, p);
    }
    return;
  }
}

// Writes the text first, then enters the header into both indexes, then links it to the previous
// message and the addressee's mail, and updates the base header last. enter_chain already writes
// the header at rec; the fields set after it reach the file through the write_header near the end.
int32_t BaseWriter::AddMessage(const MessageSpec& m) {
  if (!hdr_.open || !failure_.Ok()) return 0;
  MessageHeader h;
  h.status = 0;
  h.number = m.number != 0 ? m.number : base_.last_number + 1;
  // With a last number of 11, the message gets number 12 and id 12 * 128 + 5 = 1541. The id comes
  // from the number as requested; if the number index moves the number up, the id doesn't follow.
  h.id = m.id != 0 ? m.id : h.number * 128 + 5;
  h.from = m.from;
  h.from_user = m.from_user;
  h.to = m.to;
  h.subject = m.subject;
  h.hour = m.hour;
  h.minute = m.minute;
  h.date = m.date;
  h.read_count = m.read_count;
  h.network_mark = m.network_mark;
  h.reply_to = m.reply_to;
  h.first_block = WriteText(m.text);
  const int32_t rec = kept_or_zero(RecordCount(hdr_)) + 1;
  enter_chain(HeaderIndex::kNumber, rec, h);
  enter_chain(HeaderIndex::kIdentity, rec, h);
  // Set after enter_chain, which may have lowered the id to find a free one.
  h.thread_first = h.id;
  h.latest_reply = h.id;

  // Posting order.
  h.prev_number = base_.highest;
  if (last_record_ != 0) {
    // Must be read after the index entries are made: enter_chain may just have changed a chain
    // link in this very header, and an older copy would undo it.
    MessageHeader last = read_header(last_record_);
    last.next_number = h.number;
    last.next_hint = rec;
    write_header(last_record_, last);
  }

  // The addressee's mail chain, when the addressee is a member.
  MemberRecord key = sized_member(MemberKey(m.to), mbr_.record_size);
  const TreeSearchResult found = kept_or_zero(TreeSearch(mbr_, key.raw.data(), CompareNames));
  // On a match the key buffer holds the member's stored record, so its mail fields can be read,
  // changed and written back whole.
  if (found.result == 1) {
    const int32_t prev_mail = key.LastMail();
    h.mail_prev = prev_mail;
    // Members store message numbers, not record numbers, so the map leads back to the header. It
    // knows only messages added since Create; for others the backward link is set but the older
    // header is left alone.
    auto it = record_of_.find(prev_mail);
    if (prev_mail != 0 && it != record_of_.end()) {
      MessageHeader p = read_header(it->second);
      p.mail_next = h.number;
      p.mail_next_hint = rec;
      write_header(it->second, p);
    }
    if (key.FirstMail() == 0) key.SetFirstMail(h.number);
    key.SetLastMail(h.number);
    kept(WriteRecord(mbr_, found.found, key.raw.data()));
  }
  write_header(rec, h);

  record_of_[h.number] = rec;
  last_record_ = rec;
  base_.message_count += 1;
  // last_number only rises, so that automatic numbers stay above every number used, while highest
  // follows the latest message added: after 10 and then 7 it is 7, and the next automatic number
  // is 11.
  if (h.number > base_.last_number) base_.last_number = h.number;
  if (base_.lowest == 0) base_.lowest = h.number;
  base_.highest = h.number;
  write_base_header();
  return failure_.Ok() ? rec : 0;
}

// The name is cut to one less than the field's width. The created date comes from the clock, so
// bases made on different days differ in it.
int32_t BaseWriter::AddMember(std::string_view name, int32_t last_read) {
  if (!mbr_.open || !failure_.Ok()) return 0;
  MemberRecord r = sized_member(name.substr(0, member::kNameWidth - 1), mbr_.record_size);
  const LocalTime now = ClockNow();
  r.SetCreated(static_cast<uint8_t>(now.year % 100), static_cast<uint8_t>(now.month),
               static_cast<uint8_t>(now.day));
  r.SetLastRead(last_read);
  return kept_or_zero(TreeInsert(mbr_, r.raw.data(), CompareNames, 0));
}

}  // namespace telmor
