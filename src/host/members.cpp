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

CurrentMemberRecord g_current;

SharedFile& member_file() { return message_base().member_file; }

size_t buffer_size() { return std::max<size_t>(kMemberRecordSize, member_file().record_size); }

void fit(MemberRecord& record) {
  if (record.raw.size() < buffer_size()) record.raw.resize(buffer_size(), 0);
}

Bytes key_for(std::string_view name) {
  Bytes key(buffer_size(), 0);
  put_text(key, member::kName, member::kNameWidth, MemberKey(name));
  return key;
}

void put_today(Bytes& r, size_t off) {
  const LocalTime now = ClockNow();
  put_u8(r, off, static_cast<uint8_t>(now.year % 100));
  put_u8(r, off + 1, static_cast<uint8_t>(now.month));
  put_u8(r, off + 2, static_cast<uint8_t>(now.day));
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

CurrentMemberRecord& CurrentMember() { return g_current; }

void ResetCurrentMember() {
  g_current.record = MemberRecord{};
  g_current.number = 0;
}

void ReadMember(MemberRecord& record, int32_t n) {
  if (n <= 0) return;
  fit(record);
  ReadRecord(member_file(), n, record.raw.data());
}

void WriteMember(const MemberRecord& record, int32_t n) {
  if (n <= 0) return;
  Bytes b = record.raw;
  b.resize(member_file().record_size, 0);
  WriteRecord(member_file(), n, b.data());
  if (n == g_current.number) g_current.record = record;
}

int32_t FindMember(std::string_view name, MemberRecord& record) {
  if (!member_file().open) return 0;
  Bytes key = key_for(name);
  const TreeSearchResult r = TreeSearch(member_file(), key.data(), CompareNames);
  if (r.result != 1 || r.found == 0) return 0;
  ReadMember(record, r.found);
  return r.found;
}

int32_t AddMember(std::span<const uint8_t> user_shaped, MemberRecord& record) {
  if (!member_file().open) return 0;
  const std::string name = get_text(user_shaped, member::kName, member::kNameWidth);
  Bytes r(buffer_size(), 0);
  put_text(r, member::kName, member::kNameWidth, name);
  put_today(r, member::kCreated);
  put_today(r, member::kCreatedToo);
  const int32_t n = TreeInsert(member_file(), r.data(), CompareNames, 0);
  // On success r is the record as written; for a member already present
  // the tree search has left the stored record in it.
  record.raw = r;
  return n;
}

int32_t AddMember(const UserRecord& user, MemberRecord& record) {
  return AddMember(std::span<const uint8_t>(user.raw), record);
}

bool RemoveMember(std::string_view name) {
  if (!member_file().open) return false;
  // The lock is held from the search to the free: a record still in the
  // tree (the delete refused or stopped by a damaged tree) never joins the
  // free chain, where the next allocation would hand it out again.
  const SharedLock lock(member_file());
  if (!lock.Held()) return false;
  MemberRecord found;
  const int32_t n = FindMember(name, found);
  bool removed = false;
  if (n != 0) {
    Bytes key = key_for(name);
    TreeDelete(member_file(), key.data(), CompareNames);
    Bytes again = key_for(name);
    const TreeSearchResult r = TreeSearch(member_file(), again.data(), CompareNames);
    if (r.result != 1) {
      FreeRecord(member_file(), n);
      removed = true;
    }
  }
  if (removed && g_current.number == n) g_current.number = 0;
  return removed;
}

void SetLastRead(int32_t value) {
  if (g_current.number == 0) return;
  const SharedLock lock(member_file());
  if (!lock.Held()) return;
  ReadMember(g_current.record, g_current.number);
  if (g_current.record.LastRead() != value) {
    MemberRecord changed = g_current.record;
    changed.SetLastRead(value);
    WriteMember(changed, g_current.number);
  }
}

}  // namespace telmor
