// Member files. A member record, 128 bytes:
//   off  size  field
//     0     1  status (FFh free)
//     1     4  left child (tree link)
//     5     4  right child (tree link)
//     9     8  (zero in records the door makes)
//    17    26  member name, upper case, max 25: the tree key
//    43     3  date of creation (two-digit year, month, day)
//    46     3  date of creation again
//    49     4  last-read pointer: the last message read (signed)
//    53     4  first message of the member's mail chain, 0 = none
//    57     4  last message of the member's mail chain, 0 = none
//    61    67  (zero in records the door makes)
#include "host/members.h"

#include <algorithm>

#include "host/message_base.h"
#include "host/tree_index.h"
#include "platform/clock.h"

namespace telmor {
namespace {

constexpr size_t kMaxNameLength = member::kNameWidth - 1;

size_t buffer_size(const SharedFile& members) {
  return std::max<size_t>(kMemberRecordSize, members.record_size);
}

void fit(const SharedFile& members, MemberRecord& record) {
  if (record.raw.size() < buffer_size(members)) record.raw.resize(buffer_size(members), 0);
}

Bytes key_for(const SharedFile& members, std::string_view name) {
  Bytes key(buffer_size(members), 0);
  PutText(key, member::kName, member::kNameWidth, MemberKey(name));
  return key;
}

void put_today(Bytes& r, size_t off) {
  const LocalTime now = ClockNow();
  PutU8(r, off, static_cast<uint8_t>(now.year % 100));
  PutU8(r, off + 1, static_cast<uint8_t>(now.month));
  PutU8(r, off + 2, static_cast<uint8_t>(now.day));
}

}  // namespace

MemberRecord MemberFromBytes(std::span<const uint8_t> bytes) {
  MemberRecord m;
  m.raw.assign(bytes.begin(), bytes.end());
  if (m.raw.size() < kMemberRecordSize) m.raw.resize(kMemberRecordSize, 0);
  return m;
}

std::string MemberKey(std::string_view name) {
  std::string upper(name.substr(0, kMaxNameLength));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

Status ReadMember(MessageBase& base, MemberRecord& record, int32_t n) {
  if (n <= 0) return {};
  fit(base.member_file, record);
  TELMOR_TRY(ReadRecord(base.member_file, n, record.raw.data()));
  return {};
}

Status WriteMember(MessageBase& base, const MemberRecord& record, int32_t n) {
  if (n <= 0) return {};
  Bytes b = record.raw;
  b.resize(base.member_file.record_size, 0);
  TELMOR_TRY(WriteRecord(base.member_file, n, b.data()));
  if (n == base.CurrentMember.number) base.CurrentMember.record = record;
  return {};
}

Result<int32_t> FindMember(MessageBase& base, std::string_view name, MemberRecord& record) {
  SharedFile& members = base.member_file;
  if (!members.open) return 0;
  Bytes key = key_for(members, name);
  TELMOR_ASSIGN(const TreeSearchResult r, TreeSearch(members, key.data(), CompareNames));
  if (r.result != 1 || r.found == 0) return 0;
  TELMOR_TRY(ReadMember(base, record, r.found));
  return r.found;
}

Result<bool> FindCurrentMember(MessageBase& base, std::string_view name) {
  CurrentMemberRecord& me = base.CurrentMember;
  TELMOR_ASSIGN(me.number, FindMember(base, name, me.record));
  return me.number != 0;
}

Result<int32_t> AddMember(MessageBase& base, std::span<const uint8_t> user_shaped, MemberRecord& record) {
  SharedFile& members = base.member_file;
  if (!members.open) return 0;
  const std::string name = GetText(user_shaped, member::kName, member::kNameWidth);
  Bytes r(buffer_size(members), 0);
  PutText(r, member::kName, member::kNameWidth, name);
  put_today(r, member::kCreated);
  put_today(r, member::kCreatedToo);
  TELMOR_ASSIGN(const int32_t n, TreeInsert(members, r.data(), CompareNames, 0));
  // On success r is the record as written; for a member already present
  // the tree search has left the stored record in it.
  record.raw = r;
  return n;
}

Result<int32_t> AddMember(MessageBase& base, const UserRecord& user, MemberRecord& record) {
  return AddMember(base, std::span<const uint8_t>(user.raw), record);
}

Result<bool> RemoveMember(MessageBase& base, std::string_view name) {
  SharedFile& members = base.member_file;
  if (!members.open) return false;
  // The lock is held from the search to the free: a record still in the
  // tree (the delete refused or stopped by a damaged tree) never joins the
  // free chain, where the next allocation would hand it out again.
  const SharedLock lock(members);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return false;
  MemberRecord found;
  TELMOR_ASSIGN(const int32_t n, FindMember(base, name, found));
  bool removed = false;
  if (n != 0) {
    Bytes key = key_for(members, name);
    TELMOR_TRY(TreeDelete(members, key.data(), CompareNames));
    Bytes again = key_for(members, name);
    TELMOR_ASSIGN(const TreeSearchResult r, TreeSearch(members, again.data(), CompareNames));
    if (r.result != 1) {
      TELMOR_TRY(FreeRecord(members, n));
      removed = true;
    }
  }
  if (removed && base.CurrentMember.number == n) base.CurrentMember.number = 0;
  return removed;
}

Status SetLastRead(MessageBase& base, int32_t value, PointerMove move) {
  CurrentMemberRecord& me = base.CurrentMember;
  if (me.number == 0) return {};
  const SharedLock lock(base.member_file);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return {};
  TELMOR_TRY(ReadMember(base, me.record, me.number));
  const int32_t stored = me.record.LastRead();
  if (move == PointerMove::kForwardOnly ? stored < value : stored != value) {
    MemberRecord changed = me.record;
    changed.SetLastRead(value);
    TELMOR_TRY(WriteMember(base, changed, me.number));
  }
  return {};
}

}  // namespace telmor
