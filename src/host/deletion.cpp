// Deleting and purging. The header file is locked across the whole change;
// the member file's lock covers the change of the addressee's mail chain.
#include "host/deletion.h"

#include <algorithm>
#include <unordered_set>

#include "host/members.h"
#include "host/message_index.h"
#include "host/message_store.h"

namespace telmor {
namespace {

// Visits the messages after `next_id` in thread order while the visitor
// says so; each header at most once, never more than the file holds.
template <typename Visit>
void walk_thread_after(MessageBase& base, int32_t next_id, int32_t self, Visit visit) {
  const int32_t records = RecordCount(base.header_file);
  std::unordered_set<int32_t> seen;
  MessageHeader x;
  for (int32_t steps = 0; next_id != 0 && steps < records; ++steps) {
    const int32_t rec = FindLiveHeader(base, HeaderIndex::kIdentity, next_id, x);
    if (rec == 0 || rec == self || !seen.insert(rec).second) return;
    if (!visit(rec, x)) return;
    next_id = x.thread_next;
  }
}

}  // namespace

bool DeleteMessage(MessageBase& base, int32_t number) {
  SharedFile& hdr = base.header_file;
  if (!hdr.open) return false;
  const SharedLock lock(hdr);
  if (!lock.Held()) return false;
  ReadBaseHeader(base);
  MessageHeader d;
  const int32_t rec = FindLiveHeader(base, HeaderIndex::kNumber, number, d);
  if (rec == 0) return false;
  MessageHeader x;

  // A thread's first message: the message after it becomes the root of
  // everything that follows.
  if (d.id == d.thread_first && d.thread_next != 0) {
    const int32_t root = d.thread_next;
    walk_thread_after(base, d.thread_next, rec, [&](int32_t r, MessageHeader& m) {
      m.thread_first = root;
      WriteHeaderRecord(base, r, m);
      return true;
    });
  }

  // The parent loses a reply.
  int32_t prec = FindLiveHeader(base, HeaderIndex::kIdentity, d.reply_to, x);
  if (prec != 0 && prec != rec) {
    x.reply_count = std::max(0, x.reply_count - 1);
    if (x.latest_reply == d.id) {
      MessageHeader before;
      const bool exists = FindLiveHeader(base, HeaderIndex::kIdentity, d.thread_prev, before) != 0;
      x.latest_reply = exists ? d.thread_prev : x.id;
    }
    WriteHeaderRecord(base, prec, x);
  }

  // Its replies that follow it lose their parent.
  if (d.latest_reply != d.id) {
    walk_thread_after(base, d.thread_next, rec, [&](int32_t r, MessageHeader& m) {
      if (m.reply_to != d.id) return false;
      m.reply_to = 0;
      WriteHeaderRecord(base, r, m);
      return true;
    });
  }

  // Out of the posting order, the mail chain and the thread order.
  int32_t r = FindLiveHeader(base, HeaderIndex::kNumber, d.prev_number, x);
  if (r != 0 && r != rec) {
    x.next_number = d.next_number;
    x.next_hint = d.next_hint;
    WriteHeaderRecord(base, r, x);
  }
  r = FindLiveHeader(base, HeaderIndex::kNumber, d.next_number, x, d.next_hint);
  if (r != 0 && r != rec) {
    x.prev_number = d.prev_number;
    WriteHeaderRecord(base, r, x);
  }
  r = FindLiveHeader(base, HeaderIndex::kNumber, d.mail_prev, x);
  if (r != 0 && r != rec) {
    x.mail_next = d.mail_next;
    x.mail_next_hint = d.mail_next_hint;
    WriteHeaderRecord(base, r, x);
  }
  r = FindLiveHeader(base, HeaderIndex::kNumber, d.mail_next, x, d.mail_next_hint);
  if (r != 0 && r != rec) {
    x.mail_prev = d.mail_prev;
    WriteHeaderRecord(base, r, x);
  }
  r = FindLiveHeader(base, HeaderIndex::kIdentity, d.thread_prev, x);
  if (r != 0 && r != rec) {
    x.thread_next = d.thread_next;
    WriteHeaderRecord(base, r, x);
  }
  r = FindLiveHeader(base, HeaderIndex::kIdentity, d.thread_next, x);
  if (r != 0 && r != rec) {
    x.thread_prev = d.thread_prev;
    WriteHeaderRecord(base, r, x);
  }

  BaseHeader& bh = base.header;
  bh.message_count = std::max(0, bh.message_count - 1);
  if (bh.lowest == number) bh.lowest = d.next_number;
  if (bh.highest == number) bh.highest = d.prev_number;
  WriteBaseHeader(base);

  SharedFile& members = base.member_file;
  if (!d.to.empty() && members.open) {
    const SharedLock member_lock(members);
    MemberRecord m;
    const int32_t mrec = member_lock.Held() ? FindMember(base, d.to, m) : 0;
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
      // The caller's own record in memory follows what was written.
      if (changed) WriteMember(base, m, mrec);
    }
  }

  RemoveHeader(base, rec, d.number, d.id);
  FreeMessageText(base, d.first_block);
  return true;
}

void PurgeMessages(MessageBase& base) {
  SharedFile& hdr = base.header_file;
  if (!hdr.open) return;
  const SharedLock lock(hdr);
  if (!lock.Held()) return;
  // Each round deletes one message, so the count bounds the rounds.
  for (;;) {
    ReadBaseHeader(base);
    const BaseHeader& bh = base.header;
    if (bh.purge == 0 || bh.message_count <= bh.max_messages) break;
    MessageChain chain(base, ChainLink::kPosting, bh.lowest);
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
    if (!DeleteMessage(base, target)) break;
  }
}

}  // namespace telmor
