// Posting, deleting and purging in the open message base. Header fields
// followed here (offsets in the 256-byte header):
//     1 number        5 identity      17 first text block   51 to
//   131 reply count 196 keep byte    198/202 previous/next number (posting order)
//   206/210 previous/next identity in thread order   214 thread root
//   218 latest direct reply   222 parent   226/230 previous/next mail number
//   236 record of the next number   240 record of the next mail
// Base header: 73 maximum kept, 81 purge switch, 82 pack switch, 83 count,
// 87 last number given, 91 lowest, 95 highest.
// Member record: 53 first mail, 57 last mail.
//
// The header file is locked from the numbering to the last base header
// write, so numbers, chains and counters change as one against other nodes;
// the text file's lock covers the blocks, the member file's each change of a
// mail chain's ends.
#include "import/post_message.h"

#include <algorithm>
#include <unordered_set>

#include "host/members.h"
#include "host/posting.h"
#include "host/users.h"

namespace telmor {
namespace {

SharedFile& header_file() { return message_base().header_file; }

// The live header with that key, 0 when none (a key of 0 means none).
int32_t find(HeaderIndex index, int32_t key, MessageHeader& h, int32_t hint = 0) {
  if (key == 0) return 0;
  const int32_t rec = ReadHeaderByNumber(h, index, key, hint);
  return rec != 0 && h.status != kFreeRecordMark ? rec : 0;
}

// Visits the messages after `first_id` in thread order while the visitor
// says so; each header at most once, never more than the file holds.
template <typename Visit>
void walk_thread_after(int32_t next_id, int32_t self, Visit visit) {
  const int32_t records = RecordCount(header_file());
  std::unordered_set<int32_t> seen;
  MessageHeader x;
  for (int32_t steps = 0; next_id != 0 && steps < records; ++steps) {
    const int32_t rec = find(HeaderIndex::kIdentity, next_id, x);
    if (rec == 0 || rec == self || !seen.insert(rec).second) return;
    if (!visit(rec, x)) return;
    next_id = x.thread_next;
  }
}

void link_thread(MessageHeader& h, int32_t rec, int32_t reference) {
  h.thread_prev = h.thread_next = 0;
  h.latest_reply = h.id;
  MessageHeader p;
  const int32_t parent_number = reference < 0 && reference != INT32_MIN ? -reference : 0;
  const int32_t prec = find(HeaderIndex::kNumber, parent_number, p);
  if (prec == 0 || prec == rec) {
    h.thread_first = h.id;
    h.reply_to = 0;
    return;
  }
  h.thread_first = p.thread_first;
  h.reply_to = p.id;
  const int32_t latest = p.latest_reply != 0 ? p.latest_reply : p.id;
  p.latest_reply = h.id;
  p.reply_count += 1;
  WriteHeaderRecord(prec, p);

  // The new reply goes right after the parent's latest reply in thread
  // order (after the parent itself when it had none).
  MessageHeader l;
  const int32_t lrec = find(HeaderIndex::kIdentity, latest, l);
  if (lrec == 0 || lrec == rec) return;
  h.thread_prev = l.id;
  h.thread_next = l.thread_next;
  l.thread_next = h.id;
  WriteHeaderRecord(lrec, l);
  MessageHeader n;
  const int32_t nrec = find(HeaderIndex::kIdentity, h.thread_next, n);
  if (nrec != 0 && nrec != rec) {
    n.thread_prev = h.id;
    WriteHeaderRecord(nrec, n);
  }
}

void link_posting_order(MessageHeader& h, int32_t rec, int32_t highest) {
  h.prev_number = highest;
  h.next_number = 0;
  h.next_hint = 0;
  MessageHeader q;
  const int32_t qrec = find(HeaderIndex::kNumber, highest, q);
  if (qrec != 0 && qrec != rec) {
    q.next_number = h.number;
    q.next_hint = rec;
    WriteHeaderRecord(qrec, q);
  }
}

// The last message reachable from the member's first mail, for a member
// whose last mail cannot be found: the new mail is chained there, where a
// reader walking from the first mail will reach it.
int32_t reachable_mail_tail(int32_t first, MessageHeader& tail) {
  MessageChain chain(ChainLink::kMail, first);
  MessageHeader x;
  int32_t found = 0;
  for (int32_t rec; (rec = chain.Next(x)) != 0;) {
    if (x.status == kFreeRecordMark) break;
    found = rec;
    tail = x;
  }
  return found;
}

void link_mail(MessageHeader& h, int32_t rec) {
  h.mail_prev = h.mail_next = h.mail_next_hint = 0;
  SharedFile& members = message_base().member_file;
  if (h.to.empty() || !members.open || !LockShared(members)) return;
  MemberRecord m;  // a buffer of its own: CurrentMember stays the caller's
  const int32_t mrec = FindMember(h.to, m);
  if (mrec != 0) {
    MessageHeader tail;
    int32_t trec = 0;
    if (m.LastMail() != 0) {
      trec = find(HeaderIndex::kNumber, m.LastMail(), tail);
      if (trec == 0 && m.FirstMail() != 0) trec = reachable_mail_tail(m.FirstMail(), tail);
    }
    if (trec != 0 && trec != rec) {
      tail.mail_next = h.number;
      tail.mail_next_hint = rec;
      WriteHeaderRecord(trec, tail);
      h.mail_prev = tail.number;
    } else {
      m.SetFirstMail(h.number);
    }
    m.SetLastMail(h.number);
    WriteMember(m, mrec);
  }
  UnlockShared(members);
}

}  // namespace

void EnsureMailbox(std::string_view name) {
  MemberRecord m;
  if (FindMember(name, m) != 0) return;
  UserRecord u;
  if (FindUserByName(name, u) == 0) return;
  AddMember(u, m);
}

int32_t PostMessage(const LineList& text, MessageHeader& h, int32_t reference) {
  MessageBase& base = message_base();
  if (!base.header_file.open || !base.text_file.open) return 0;
  if (!LockShared(base.header_file)) return 0;
  if (!LockShared(base.text_file)) {
    UnlockShared(base.header_file);
    return 0;
  }
  ReadBaseHeader();
  BaseHeader& bh = base.header;
  int32_t rec = 0;
  // One above the last number given, and above the highest too, should a
  // damaged base header have let the two drift apart.
  const int32_t above = std::max(bh.last_number, bh.highest);
  if (above < INT32_MAX) {
    h.status = 0;
    h.number = above + 1;
    h.id = MessageId(h);
    h.reply_count = 0;
    h.number_chain_next = h.identity_chain_next = 0;
    rec = StoreMessage(h, text, bh.pack != 0);
  }
  if (rec != 0) {
    link_thread(h, rec, reference);
    link_posting_order(h, rec, bh.highest);
    link_mail(h, rec);
    WriteHeaderRecord(rec, h);
    bh.message_count += 1;
    bh.last_number = h.number;
    if (bh.lowest == 0) bh.lowest = h.number;
    bh.highest = h.number;
    WriteBaseHeader();
  }
  UnlockShared(base.text_file);
  UnlockShared(base.header_file);
  return rec;
}

bool DeleteMessage(int32_t number) {
  SharedFile& hdr = header_file();
  if (!hdr.open || !LockShared(hdr)) return false;
  ReadBaseHeader();
  MessageHeader d;
  const int32_t rec = find(HeaderIndex::kNumber, number, d);
  if (rec == 0) {
    UnlockShared(hdr);
    return false;
  }
  MessageHeader x;

  // A thread's first message: the message after it becomes the root of
  // everything that follows.
  if (d.id == d.thread_first && d.thread_next != 0) {
    const int32_t root = d.thread_next;
    walk_thread_after(d.thread_next, rec, [&](int32_t r, MessageHeader& m) {
      m.thread_first = root;
      WriteHeaderRecord(r, m);
      return true;
    });
  }

  // The parent loses a reply.
  int32_t prec = find(HeaderIndex::kIdentity, d.reply_to, x);
  if (prec != 0 && prec != rec) {
    x.reply_count = std::max(0, x.reply_count - 1);
    if (x.latest_reply == d.id) {
      MessageHeader before;
      const bool exists = find(HeaderIndex::kIdentity, d.thread_prev, before) != 0;
      x.latest_reply = exists ? d.thread_prev : x.id;
    }
    WriteHeaderRecord(prec, x);
  }

  // Its replies that follow it lose their parent.
  if (d.latest_reply != d.id) {
    walk_thread_after(d.thread_next, rec, [&](int32_t r, MessageHeader& m) {
      if (m.reply_to != d.id) return false;
      m.reply_to = 0;
      WriteHeaderRecord(r, m);
      return true;
    });
  }

  // Out of the posting order, the mail chain and the thread order.
  int32_t r = find(HeaderIndex::kNumber, d.prev_number, x);
  if (r != 0 && r != rec) {
    x.next_number = d.next_number;
    x.next_hint = d.next_hint;
    WriteHeaderRecord(r, x);
  }
  r = find(HeaderIndex::kNumber, d.next_number, x, d.next_hint);
  if (r != 0 && r != rec) {
    x.prev_number = d.prev_number;
    WriteHeaderRecord(r, x);
  }
  r = find(HeaderIndex::kNumber, d.mail_prev, x);
  if (r != 0 && r != rec) {
    x.mail_next = d.mail_next;
    x.mail_next_hint = d.mail_next_hint;
    WriteHeaderRecord(r, x);
  }
  r = find(HeaderIndex::kNumber, d.mail_next, x, d.mail_next_hint);
  if (r != 0 && r != rec) {
    x.mail_prev = d.mail_prev;
    WriteHeaderRecord(r, x);
  }
  r = find(HeaderIndex::kIdentity, d.thread_prev, x);
  if (r != 0 && r != rec) {
    x.thread_next = d.thread_next;
    WriteHeaderRecord(r, x);
  }
  r = find(HeaderIndex::kIdentity, d.thread_next, x);
  if (r != 0 && r != rec) {
    x.thread_prev = d.thread_prev;
    WriteHeaderRecord(r, x);
  }

  BaseHeader& bh = message_base().header;
  bh.message_count = std::max(0, bh.message_count - 1);
  if (bh.lowest == number) bh.lowest = d.next_number;
  if (bh.highest == number) bh.highest = d.prev_number;
  WriteBaseHeader();

  SharedFile& members = message_base().member_file;
  if (!d.to.empty() && members.open && LockShared(members)) {
    MemberRecord m;
    const int32_t mrec = FindMember(d.to, m);
    if (mrec != 0) {
      bool changed = false;
      if (m.FirstMail() == number) {
        m.SetFirstMail(d.mail_next);
        changed = true;
      }
      if (m.LastMail() == number) {
        m.SetLastMail(d.mail_prev);
        changed = true;
      }
      if (changed) {
        WriteMember(m, mrec);
        // The caller's own record in memory follows what was written.
        if (CurrentMember().number == mrec) CurrentMember().record = m;
      }
    }
    UnlockShared(members);
  }

  RemoveHeader(rec, d.number, d.id);
  FreeMessageText(d.first_block);
  UnlockShared(hdr);
  return true;
}

void PurgeMessages() {
  SharedFile& hdr = header_file();
  if (!hdr.open || !LockShared(hdr)) return;
  // Each round deletes one message, so the count bounds the rounds.
  for (;;) {
    ReadBaseHeader();
    const BaseHeader& bh = message_base().header;
    if (bh.purge == 0 || bh.message_count <= bh.max_messages) break;
    MessageChain chain(ChainLink::kPosting, bh.lowest);
    MessageHeader m;
    int32_t target = 0;
    while (chain.Next(m) != 0) {
      if (m.keep == 1) continue;
      if (m.keep == 0) target = m.number;
      break;
    }
    // The highest-numbered message is the reply just posted: purging it
    // would lose that reply the moment it landed.
    if (target == 0 || target == bh.highest) break;
    if (!DeleteMessage(target)) break;
  }
  UnlockShared(hdr);
}

}  // namespace telmor
