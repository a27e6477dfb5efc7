// Posting. The header file is locked from the numbering to the last base
// header write, so numbers, chains and counters change as one against other
// nodes; the text file's lock covers the blocks, the member file's each
// change of a mail chain's ends.
#include "host/posting.h"

#include <algorithm>

#include "host/members.h"
#include "host/message_store.h"

namespace telmor {
namespace {

Status link_thread(MessageBase& base, MessageHeader& h, int32_t rec, int32_t reference) {
  h.thread_prev = h.thread_next = 0;
  h.latest_reply = h.id;
  MessageHeader p;
  const int32_t parent_number = reference < 0 && reference != INT32_MIN ? -reference : 0;
  TELMOR_ASSIGN(const int32_t prec, FindLiveHeader(base, HeaderIndex::kNumber, parent_number, p));
  if (prec == 0 || prec == rec) {
    h.thread_first = h.id;
    h.reply_to = 0;
    return {};
  }
  h.thread_first = p.thread_first;
  h.reply_to = p.id;
  const int32_t latest = p.latest_reply != 0 ? p.latest_reply : p.id;
  p.latest_reply = h.id;
  p.reply_count += 1;
  TELMOR_TRY(WriteHeaderRecord(base, prec, p));

  // The new reply goes right after the parent's latest reply in thread
  // order (after the parent itself when it had none).
  MessageHeader l;
  TELMOR_ASSIGN(const int32_t lrec, FindLiveHeader(base, HeaderIndex::kIdentity, latest, l));
  if (lrec == 0 || lrec == rec) return {};
  h.thread_prev = l.id;
  h.thread_next = l.thread_next;
  l.thread_next = h.id;
  TELMOR_TRY(WriteHeaderRecord(base, lrec, l));
  MessageHeader n;
  TELMOR_ASSIGN(const int32_t nrec, FindLiveHeader(base, HeaderIndex::kIdentity, h.thread_next, n));
  if (nrec != 0 && nrec != rec) {
    n.thread_prev = h.id;
    TELMOR_TRY(WriteHeaderRecord(base, nrec, n));
  }
  return {};
}

Status link_posting_order(MessageBase& base, MessageHeader& h, int32_t rec, int32_t highest) {
  h.prev_number = highest;
  h.next_number = 0;
  h.next_hint = 0;
  MessageHeader q;
  TELMOR_ASSIGN(const int32_t qrec, FindLiveHeader(base, HeaderIndex::kNumber, highest, q));
  if (qrec != 0 && qrec != rec) {
    q.next_number = h.number;
    q.next_hint = rec;
    TELMOR_TRY(WriteHeaderRecord(base, qrec, q));
  }
  return {};
}

// The last message reachable from the member's first mail, for a member
// whose last mail cannot be found: the new mail is chained there, where a
// reader walking from the first mail will reach it.
Result<int32_t> reachable_mail_tail(MessageBase& base, int32_t first, MessageHeader& tail) {
  MessageChain chain(base, ChainLink::kMail, first);
  MessageHeader x;
  int32_t found = 0;
  for (;;) {
    TELMOR_ASSIGN(const int32_t rec, chain.Next(x));
    if (rec == 0 || x.status == kFreeRecordMark) break;
    found = rec;
    tail = x;
  }
  return found;
}

Status link_mail(MessageBase& base, MessageHeader& h, int32_t rec) {
  h.mail_prev = h.mail_next = h.mail_next_hint = 0;
  SharedFile& members = base.member_file;
  if (h.to.empty() || !members.open) return {};
  const SharedLock lock(members);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return {};
  MemberRecord m;  // a buffer of its own: the current member stays the caller's
  TELMOR_ASSIGN(const int32_t mrec, FindMember(base, h.to, m));
  if (mrec != 0) {
    MessageHeader tail;
    int32_t trec = 0;
    if (m.LastMail() != 0) {
      TELMOR_ASSIGN(trec, FindLiveHeader(base, HeaderIndex::kNumber, m.LastMail(), tail));
      if (trec == 0 && m.FirstMail() != 0) {
        TELMOR_ASSIGN(trec, reachable_mail_tail(base, m.FirstMail(), tail));
      }
    }
    if (trec != 0 && trec != rec) {
      tail.mail_next = h.number;
      tail.mail_next_hint = rec;
      TELMOR_TRY(WriteHeaderRecord(base, trec, tail));
      h.mail_prev = tail.number;
    } else {
      m.SetFirstMail(h.number);
    }
    m.SetLastMail(h.number);
    TELMOR_TRY(WriteMember(base, m, mrec));
  }
  return {};
}

}  // namespace

Result<int32_t> PostMessage(MessageBase& base, const LineList& text, MessageHeader& h, int32_t reference) {
  if (!base.header_file.open || !base.text_file.open) return 0;
  const SharedLock header_lock(base.header_file);
  TELMOR_TRY(header_lock.Failure());
  if (!header_lock.Held()) return 0;
  const SharedLock text_lock(base.text_file);
  TELMOR_TRY(text_lock.Failure());
  if (!text_lock.Held()) return 0;
  TELMOR_TRY(ReadBaseHeader(base));
  BaseHeader& bh = base.header;
  int32_t rec = 0;
  // One above the last number given, and above the highest too, should a
  // damaged base header have let the two drift apart.
  const int32_t above = std::max(bh.last_number, bh.highest);
  if (above < INT32_MAX) {
    h.status = 0;
    h.number = above + 1;
    h.id = MessageId(base, h);
    h.reply_count = 0;
    h.number_chain_next = h.identity_chain_next = 0;
    TELMOR_ASSIGN(rec, StoreMessage(base, h, text, bh.pack != 0));
  }
  if (rec != 0) {
    TELMOR_TRY(link_thread(base, h, rec, reference));
    TELMOR_TRY(link_posting_order(base, h, rec, bh.highest));
    TELMOR_TRY(link_mail(base, h, rec));
    TELMOR_TRY(WriteHeaderRecord(base, rec, h));
    bh.message_count += 1;
    bh.last_number = h.number;
    if (bh.lowest == 0) bh.lowest = h.number;
    bh.highest = h.number;
    TELMOR_TRY(WriteBaseHeader(base));
  }
  return rec;
}

}  // namespace telmor
