// The changes a post makes to records the base already holds (index slots,
// the headers it links to, the addressee's member record, the base
// header), each with what the record held before, so that a post cut short
// by a failed write can put them back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/message_base.h"

namespace telmor {

class PostWrites {
 public:
  explicit PostWrites(MessageBase& base) : base_(base) {}
  PostWrites(const PostWrites&) = delete;
  PostWrites& operator=(const PostWrites&) = delete;

  // Header record `rec` as this post has it: read on first use, then the
  // one copy every change goes to, so changes by several steps to the
  // same record (a parent that is also the latest message) add up.
  [[nodiscard]] Result<MessageHeader*> Header(int32_t rec);
  // Writes the header as changed.
  [[nodiscard]] Status WriteHeader(int32_t rec);
  [[nodiscard]] Status WriteIndexEntry(HeaderIndex index, int32_t key, int32_t rec);
  [[nodiscard]] Status WriteMember(const MemberRecord& now, const MemberRecord& before, int32_t n);
  // The base's held base header, written; `before` is what the file held.
  [[nodiscard]] Status WriteBaseHeader(const BaseHeader& before);

  // Puts every record written back as it was, the last change first. Stops
  // at the first write that fails: what is undone by then is undone in the
  // reverse order it was made, so the base is as it was after some first
  // steps of the post.
  [[nodiscard]] Status Undo();

 private:
  MessageBase& base_;
  std::map<int32_t, MessageHeader> headers_;
  std::map<int32_t, MessageHeader> originals_;
  std::vector<std::function<Status()>> undo_;
};

}  // namespace telmor
