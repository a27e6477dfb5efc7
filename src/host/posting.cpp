// Posting. The header file is locked from the numbering to the last base
// header write, so numbers, chains and counters change as one against other
// nodes; the text file's lock covers the blocks, the member file's the
// change of a mail chain's ends.
//
// The order of the writes is what keeps a failed write from leaving a
// broken base. Everything is looked up first, writing nothing. Then come
// the writes that take space, into records nothing refers to yet: the text
// blocks, the header's record, the new header itself. A failure there
// leaves records no chain reaches (space lost, nothing broken). Only then
// is the message tied in, by writes over records the base already holds:
// both index chains, the posting order, the thread, the mail chain, and
// the base header last. These take no new space, so a full disk does not
// stop them; should one fail all the same, the ones made are put back and
// the new records freed, and the base is as it was before the post.
#include "host/posting.h"

#include <algorithm>
#include <optional>

#include "host/members.h"
#include "host/message_index.h"
#include "host/message_store.h"
#include "host/posting_writes.h"

namespace telmor {
namespace {

std::string num(int32_t v) { return std::to_string(v); }

// What a post relies on, checked before anything is written: records of the
// sizes it writes, headers that begin after the indexes, counters that
// agree with each other, and the highest message, which the new one is
// chained behind, present and last. The text of the first fault found,
// empty when there is none. The highest message's record comes back in
// `last` (0 for an empty base).
Result<std::string> fault_before_post(MessageBase& base, int32_t& last, MessageHeader& q) {
  last = 0;
  const SharedFile& hdr = base.header_file;
  if (hdr.record_size < kMessageHeaderSize)
    return "its header records are " + num(hdr.record_size) + " bytes long";
  if (hdr.data_start < kHeaderDataStart) return std::string("its headers begin inside its indexes");
  if (base.text_file.record_size < kTextBlockSize)
    return "its text blocks are " + num(base.text_file.record_size) + " bytes long";
  const BaseHeader& bh = base.header;
  if (bh.message_count < 0 || bh.lowest < 0 || bh.highest < 0 || bh.last_number < 0 ||
      bh.lowest > bh.highest || (bh.highest == 0) != (bh.lowest == 0) ||
      (bh.highest == 0) != (bh.message_count == 0))
    return "its base header counts " + num(bh.message_count) + " messages from " + num(bh.lowest) +
           " to " + num(bh.highest);
  if (bh.highest == 0) return std::string();
  TELMOR_ASSIGN(last, FindLiveHeader(base, HeaderIndex::kNumber, bh.highest, q));
  if (last == 0) return "its highest message " + num(bh.highest) + " is missing";
  if (q.next_number != 0)
    return "its highest message " + num(bh.highest) + " is followed by " + num(q.next_number);
  return std::string();
}

// The last message reachable from the member's first mail, for a member
// whose last mail cannot be found: the new mail is chained there, where a
// reader walking from the first mail will reach it.
Result<int32_t> reachable_mail_tail(MessageBase& base, int32_t first) {
  MessageChain chain(base, ChainLink::kMail, first);
  MessageHeader x;
  int32_t found = 0;
  for (;;) {
    TELMOR_ASSIGN(const int32_t rec, chain.Next(x));
    if (rec == 0 || x.status == kFreeRecordMark) break;
    found = rec;
  }
  return found;
}

// The records a post links to, found before anything is written.
struct Links {
  IndexPlace by_number, by_identity;
  int32_t last = 0;            // the highest message: the new one follows it
  int32_t parent = 0;          // the message replied to
  int32_t thread_before = 0;   // the parent's latest reply (or the parent)
  int32_t thread_after = 0;    // the message after that one in thread order
  int32_t member = 0;          // the addressee's member record
  MemberRecord member_record;  // a buffer of its own: the current member stays the caller's
  int32_t mail_before = 0;     // the addressee's last mail
};

Status find_thread(MessageBase& base, int32_t reference, Links& l) {
  const int32_t parent_number = reference < 0 && reference != INT32_MIN ? -reference : 0;
  MessageHeader p;
  TELMOR_ASSIGN(l.parent, FindLiveHeader(base, HeaderIndex::kNumber, parent_number, p));
  if (l.parent == 0) return {};
  // The new reply goes right after the parent's latest reply in thread
  // order (after the parent itself when it had none).
  const int32_t latest = p.latest_reply != 0 ? p.latest_reply : p.id;
  MessageHeader t;
  TELMOR_ASSIGN(l.thread_before, FindLiveHeader(base, HeaderIndex::kIdentity, latest, t));
  if (l.thread_before == 0) return {};
  TELMOR_ASSIGN(l.thread_after, FindLiveHeader(base, HeaderIndex::kIdentity, t.thread_next, t));
  return {};
}

// Under the member file's lock, which the caller holds.
Status find_mail(MessageBase& base, const MessageHeader& h, Links& l) {
  TELMOR_ASSIGN(l.member, FindMember(base, h.to, l.member_record));
  if (l.member == 0) return {};
  const MemberRecord& m = l.member_record;
  if (m.LastMail() == 0) return {};
  MessageHeader tail;
  TELMOR_ASSIGN(l.mail_before, FindLiveHeader(base, HeaderIndex::kNumber, m.LastMail(), tail));
  if (l.mail_before == 0 && m.FirstMail() != 0) {
    TELMOR_ASSIGN(l.mail_before, reachable_mail_tail(base, m.FirstMail()));
  }
  return {};
}

// The new header's own fields from the records it links to.
Status fill_header(PostWrites& w, MessageHeader& h, const Links& l, int32_t highest) {
  h.number_chain_next = l.by_number.next;
  h.identity_chain_next = l.by_identity.next;
  h.thread_prev = h.thread_next = 0;
  h.thread_first = h.latest_reply = h.id;
  h.reply_to = 0;
  if (l.parent != 0) {
    TELMOR_ASSIGN(const MessageHeader* const p, w.Header(l.parent));
    h.thread_first = p->thread_first;
    h.reply_to = p->id;
  }
  if (l.thread_before != 0) {
    TELMOR_ASSIGN(const MessageHeader* const t, w.Header(l.thread_before));
    h.thread_prev = t->id;
    h.thread_next = t->thread_next;
  }
  h.prev_number = highest;
  h.next_number = h.next_hint = 0;
  h.mail_prev = h.mail_next = h.mail_next_hint = 0;
  if (l.mail_before != 0) {
    TELMOR_ASSIGN(const MessageHeader* const t, w.Header(l.mail_before));
    h.mail_prev = t->number;
  }
  return {};
}

Status link_index(PostWrites& w, HeaderIndex index, int32_t key, const IndexPlace& place, int32_t rec) {
  if (place.previous == 0) return w.WriteIndexEntry(index, key, rec);
  TELMOR_ASSIGN(MessageHeader* const c, w.Header(place.previous));
  (index == HeaderIndex::kNumber ? c->number_chain_next : c->identity_chain_next) = rec;
  return w.WriteHeader(place.previous);
}

// Ties the new header (written at `rec`) into the base, the base header
// last.
Status tie_in(MessageBase& base, PostWrites& w, const MessageHeader& h, const Links& l, int32_t rec) {
  TELMOR_TRY(link_index(w, HeaderIndex::kNumber, h.number, l.by_number, rec));
  TELMOR_TRY(link_index(w, HeaderIndex::kIdentity, h.id, l.by_identity, rec));
  if (l.last != 0) {
    TELMOR_ASSIGN(MessageHeader* const q, w.Header(l.last));
    q->next_number = h.number;
    q->next_hint = rec;
    TELMOR_TRY(w.WriteHeader(l.last));
  }
  if (l.parent != 0) {
    TELMOR_ASSIGN(MessageHeader* const p, w.Header(l.parent));
    p->latest_reply = h.id;
    p->reply_count += 1;
    TELMOR_TRY(w.WriteHeader(l.parent));
  }
  if (l.thread_before != 0) {
    TELMOR_ASSIGN(MessageHeader* const t, w.Header(l.thread_before));
    t->thread_next = h.id;
    TELMOR_TRY(w.WriteHeader(l.thread_before));
  }
  if (l.thread_after != 0) {
    TELMOR_ASSIGN(MessageHeader* const t, w.Header(l.thread_after));
    t->thread_prev = h.id;
    TELMOR_TRY(w.WriteHeader(l.thread_after));
  }
  if (l.member != 0) {
    if (l.mail_before != 0) {
      TELMOR_ASSIGN(MessageHeader* const t, w.Header(l.mail_before));
      t->mail_next = h.number;
      t->mail_next_hint = rec;
      TELMOR_TRY(w.WriteHeader(l.mail_before));
    }
    MemberRecord m = l.member_record;
    if (l.mail_before == 0) m.SetFirstMail(h.number);
    m.SetLastMail(h.number);
    TELMOR_TRY(w.WriteMember(m, l.member_record, l.member));
  }
  const BaseHeader before = base.header;
  BaseHeader& bh = base.header;
  bh.message_count += 1;
  bh.last_number = h.number;
  if (bh.lowest == 0) bh.lowest = h.number;
  bh.highest = h.number;
  return w.WriteBaseHeader(before);
}

// After a failed write: what was tied in is put back, then the new header's
// record and the text are freed. Whatever fails here leaves the rest as it
// is; the first failure is what the post returns in any case.
void take_back(MessageBase& base, PostWrites& w, int32_t rec, int32_t first_block) {
  if (!w.Undo().Ok()) return;
  if (rec != 0 && !FreeRecord(base.header_file, rec).Ok()) return;
  (void)FreeMessageText(base, first_block);
}

}  // namespace

Result<int32_t> PostMessage(MessageBase& base, const LineList& text, MessageHeader& h, int32_t reference,
                            std::string* damage) {
  if (damage != nullptr) damage->clear();
  if (!base.header_file.open || !base.text_file.open) return 0;
  const SharedLock header_lock(base.header_file);
  TELMOR_TRY(header_lock.Failure());
  if (!header_lock.Held()) return 0;
  const SharedLock text_lock(base.text_file);
  TELMOR_TRY(text_lock.Failure());
  if (!text_lock.Held()) return 0;
  TELMOR_TRY(ReadBaseHeader(base));
  if (text.lines.empty()) return 0;
  auto refuse = [&](const std::string& fault) -> int32_t {
    if (damage != nullptr) *damage = fault;
    return 0;
  };

  // Everything the post links to, read before anything is written.
  Links l;
  MessageHeader last;
  TELMOR_ASSIGN(const std::string fault, fault_before_post(base, l.last, last));
  if (!fault.empty()) return refuse(fault);
  const BaseHeader& bh = base.header;
  // One above the last number given, and above the highest too, should
  // the two have drifted apart.
  const int32_t above = std::max(bh.last_number, bh.highest);
  if (above == INT32_MAX) return 0;
  h.status = 0;
  h.number = above + 1;
  h.id = MessageId(base, h);
  h.reply_count = 0;
  TELMOR_ASSIGN(const KeyState numbered, FreeNumber(base, h.number, 0, l.by_number));
  if (numbered == KeyState::kDamaged)
    return refuse("its number index chain " + num(IndexSlot(h.number)) + " is damaged");
  if (numbered != KeyState::kFree) return 0;
  TELMOR_ASSIGN(const KeyState identified, FreeIdentity(base, h.id, 0, l.by_identity));
  if (identified == KeyState::kDamaged)
    return refuse("its identity index chain " + num(IndexSlot(h.id)) + " is damaged");
  if (identified != KeyState::kFree) return 0;
  TELMOR_TRY(find_thread(base, reference, l));
  std::optional<SharedLock> member_lock;
  if (!h.to.empty() && base.member_file.open) {
    member_lock.emplace(base.member_file);
    TELMOR_TRY(member_lock->Failure());
    if (member_lock->Held()) TELMOR_TRY(find_mail(base, h, l));
  }

  // The writes that take space, into records nothing refers to yet.
  TELMOR_ASSIGN(h.first_block, WriteMessageText(base, text, bh.pack != 0));
  if (h.first_block == 0) return 0;
  PostWrites w(base);
  int32_t rec = 0;
  bool placed = false;
  const Status st = [&]() -> Status {
    TELMOR_ASSIGN(rec, AllocateRecord(base.header_file));
    TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
    if (rec < 1 || rec > records) {
      rec = 0;
      return {};
    }
    TELMOR_TRY(fill_header(w, h, l, bh.highest));
    TELMOR_TRY(WriteHeaderRecord(base, rec, h));
    // Then the message is tied in.
    TELMOR_TRY(tie_in(base, w, h, l, rec));
    placed = true;
    return {};
  }();
  if (!st.Ok() || !placed) {
    take_back(base, w, rec, h.first_block);
    h.first_block = 0;
    TELMOR_TRY(st);
    return 0;
  }
  return rec;
}

}  // namespace telmor
