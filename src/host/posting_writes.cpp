/*
 * Each write first queues a step restoring the old contents, so Undo can run the queue backwards
 * after a failure, the failed write included.
 */
#include "host/posting_writes.h"

#include "host/members.h"
#include "host/message_index.h"
#include "host/message_store.h"

namespace telmor {

Result<MessageHeader*> PostWrites::Header(int32_t rec) {
  auto it = headers_.find(rec);
  if (it == headers_.end()) {
    MessageHeader h;
    TELMOR_TRY(ReadHeaderRecord(base_, rec, h));
    originals_.emplace(rec, h);
    it = headers_.emplace(rec, std::move(h)).first;
  }
  // Map nodes never move, so pointers handed out earlier stay valid as more records are read.
  return &it->second;
}

Status PostWrites::WriteHeader(int32_t rec) {
  TELMOR_ASSIGN(MessageHeader* const h, Header(rec));
  // The copy from the first read: a record written twice queues two steps, both restoring its
  // state before the post.
  const MessageHeader& before = originals_.at(rec);
  undo_.push_back([this, rec, before] { return WriteHeaderRecord(base_, rec, before); });
  return WriteHeaderRecord(base_, rec, *h);
}

Status PostWrites::WriteIndexEntry(HeaderIndex index, int32_t key, int32_t rec) {
  TELMOR_ASSIGN(const int32_t before, ReadIndexEntry(base_, index, key));
  undo_.push_back([this, index, key, before] { return telmor::WriteIndexEntry(base_, index, key, before); });
  return telmor::WriteIndexEntry(base_, index, key, rec);
}

Status PostWrites::WriteMember(const MemberRecord& now, const MemberRecord& before, int32_t n) {
  // Queued before the write, since a failed transfer may have changed part of the record.
  undo_.push_back([this, before, n] { return telmor::WriteMember(base_, before, n); });
  return telmor::WriteMember(base_, now, n);
}

Status PostWrites::WriteBaseHeader(const BaseHeader& before) {
  undo_.push_back([this, before] {
    // The caller has already changed the held header, so memory goes back along with the file.
    base_.header = before;
    return telmor::WriteBaseHeader(base_);
  });
  return telmor::WriteBaseHeader(base_);
}

Status PostWrites::Undo() {
  for (auto step = undo_.rbegin(); step != undo_.rend(); ++step) TELMOR_TRY((*step)());
  undo_.clear();
  return {};
}

}  // namespace telmor
