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
// The visitor gives a Result<bool>: false stops the walk, a failure ends it
// and is returned.
template <typename Visit>
Status walk_thread_after(MessageBase& base, int32_t next_id, int32_t self, Visit visit) {
  TELMOR_ASSIGN(const int32_t records, RecordCount(base.header_file));
  std::unordered_set<int32_t> seen;
  MessageHeader x;
  for (int32_t steps = 0; next_id != 0 && steps < records; ++steps) {
    TELMOR_ASSIGN(const int32_t rec, FindLiveHeader(base, HeaderIndex::kIdentity, next_id, x));
    if (rec == 0 || rec == self || !seen.insert(rec).second) return {};
    TELMOR_ASSIGN(const bool go_on, visit(rec, x));
    if (!go_on) return {};
    next_id = x.thread_next;
  }
  return {};
}

}  // namespace

Result<bool> DeleteMessage(MessageBase& base, int32_t number) {
  SharedFile& hdr = base.header_file;
  if (!hdr.open) return false;
  const SharedLock lock(hdr);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return false;
  TELMOR_TRY(ReadBaseHeader(base));
  MessageHeader d;
  TELMOR_ASSIGN(const int32_t rec, FindLiveHeader(base, HeaderIndex::kNumber, number, d));
  if (rec == 0) return false;
  MessageHeader x;

  // A thread's first message: the message after it becomes the root of
  // everything that follows.
  if (d.id == d.thread_first && d.thread_next != 0) {
    const int32_t root = d.thread_next;
    auto new_root = [&](int32_t r, MessageHeader& m) -> Result<bool> {
      m.thread_first = root;
      TELMOR_TRY(WriteHeaderRecord(base, r, m));
      return true;
    };
    TELMOR_TRY(walk_thread_after(base, d.thread_next, rec, new_root));
  }

  // The parent loses a reply.
  TELMOR_ASSIGN(const int32_t prec, FindLiveHeader(base, HeaderIndex::kIdentity, d.reply_to, x));
  if (prec != 0 && prec != rec) {
    x.reply_count = std::max(0, x.reply_count - 1);
    if (x.latest_reply == d.id) {
      MessageHeader before;
      TELMOR_ASSIGN(const int32_t brec, FindLiveHeader(base, HeaderIndex::kIdentity, d.thread_prev, before));
      x.latest_reply = brec != 0 ? d.thread_prev : x.id;
    }
    TELMOR_TRY(WriteHeaderRecord(base, prec, x));
  }

  // Its replies that follow it lose their parent.
  if (d.latest_reply != d.id) {
    auto orphan = [&](int32_t r, MessageHeader& m) -> Result<bool> {
      if (m.reply_to != d.id) return false;
      m.reply_to = 0;
      TELMOR_TRY(WriteHeaderRecord(base, r, m));
      return true;
    };
    TELMOR_TRY(walk_thread_after(base, d.thread_next, rec, orphan));
  }

  // Out of the posting order, the mail chain and the thread order.
  TELMOR_ASSIGN(int32_t r, FindLiveHeader(base, HeaderIndex::kNumber, d.prev_number, x));
  if (r != 0 && r != rec) {
    x.next_number = d.next_number;
    x.next_hint = d.next_hint;
    TELMOR_TRY(WriteHeaderRecord(base, r, x));
  }
  TELMOR_ASSIGN(r, FindLiveHeader(base, HeaderIndex::kNumber, d.next_number, x, d.next_hint));
  if (r != 0 && r != rec) {
    x.prev_number = d.prev_number;
    TELMOR_TRY(WriteHeaderRecord(base, r, x));
  }
  TELMOR_ASSIGN(r, FindLiveHeader(base, HeaderIndex::kNumber, d.mail_prev, x));
  if (r != 0 && r != rec) {
    x.mail_next = d.mail_next;
    x.mail_next_hint = d.mail_next_hint;
    TELMOR_TRY(WriteHeaderRecord(base, r, x));
  }
  TELMOR_ASSIGN(r, FindLiveHeader(base, HeaderIndex::kNumber, d.mail_next, x, d.mail_next_hint));
  if (r != 0 && r != rec) {
    x.mail_prev = d.mail_prev;
    TELMOR_TRY(WriteHeaderRecord(base, r, x));
  }
  TELMOR_ASSIGN(r, FindLiveHeader(base, HeaderIndex::kIdentity, d.thread_prev, x));
  if (r != 0 && r != rec) {
    x.thread_next = d.thread_next;
    TELMOR_TRY(WriteHeaderRecord(base, r, x));
  }
  TELMOR_ASSIGN(r, FindLiveHeader(base, HeaderIndex::kIdentity, d.thread_next, x));
  if (r != 0 && r != rec) {
    x.thread_prev = d.thread_prev;
    TELMOR_TRY(WriteHeaderRecord(base, r, x));
  }

  BaseHeader& bh = base.header;
  bh.message_count = std::max(0, bh.message_count - 1);
  if (bh.lowest == number) bh.lowest = d.next_number;
  if (bh.highest == number) bh.highest = d.prev_number;
  TELMOR_TRY(WriteBaseHeader(base));

  SharedFile& members = base.member_file;
  if (!d.to.empty() && members.open) {
    const SharedLock member_lock(members);
    TELMOR_TRY(member_lock.Failure());
    MemberRecord m;
    int32_t mrec = 0;
    if (member_lock.Held()) {
      TELMOR_ASSIGN(mrec, FindMember(base, d.to, m));
    }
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
      if (changed) TELMOR_TRY(WriteMember(base, m, mrec));
    }
  }

  TELMOR_TRY(RemoveHeader(base, rec, d.number, d.id));
  TELMOR_TRY(FreeMessageText(base, d.first_block));
  return true;
}

Status PurgeMessages(MessageBase& base) {
  SharedFile& hdr = base.header_file;
  if (!hdr.open) return {};
  const SharedLock lock(hdr);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return {};
  // Each round deletes one message, so the count bounds the rounds.
  for (;;) {
    TELMOR_TRY(ReadBaseHeader(base));
    const BaseHeader& bh = base.header;
    if (bh.purge == 0 || bh.message_count <= bh.max_messages) break;
    MessageChain chain(base, ChainLink::kPosting, bh.lowest);
    MessageHeader m;
    int32_t target = 0;
    for (;;) {
      TELMOR_ASSIGN(const int32_t r, chain.Next(m));
      if (r == 0) break;
      if (m.keep == 1) continue;
      if (m.keep == 0) target = m.number;
      break;
    }
    // The highest-numbered message is the reply just posted: purging it
    // would lose that reply the moment it landed.
    if (target == 0 || target == bh.highest) break;
    TELMOR_ASSIGN(const bool deleted, DeleteMessage(base, target));
    if (!deleted) break;
  }
  return {};
}

}  // namespace telmor
