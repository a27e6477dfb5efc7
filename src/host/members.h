// A message base's member file (.MBR): one 128-byte record per user who has
// joined the subboard, the nodes of a tree keyed by the upper-case name.
// It holds the member's last-read pointer and, in the mail area, the first
// and last message of the member's mail chain. The file is opened and closed
// with its message base; every operation here works on the member file of
// the base it is given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/users.h"
#include "platform/bytes.h"

namespace telmor {

struct MessageBase;

constexpr uint16_t kMemberRecordSize = 128;

namespace member {
constexpr size_t kStatus = 0;
constexpr size_t kName = 17;
constexpr size_t kNameWidth = 26;
constexpr size_t kCreated = 43;
constexpr size_t kCreatedToo = 46;
constexpr size_t kLastRead = 49;
constexpr size_t kFirstMail = 53;
constexpr size_t kLastMail = 57;
}  // namespace member

struct MemberRecord {
  Bytes raw = Bytes(kMemberRecordSize, 0);

  std::string Name() const { return GetText(raw, member::kName, member::kNameWidth); }
  int32_t LastRead() const { return GetI32(raw, member::kLastRead); }
  int32_t FirstMail() const { return GetI32(raw, member::kFirstMail); }
  int32_t LastMail() const { return GetI32(raw, member::kLastMail); }
  void SetName(std::string_view v) { PutText(raw, member::kName, member::kNameWidth, v); }
  // Both dates of creation: two-digit year, month, day.
  void SetCreated(uint8_t year, uint8_t month, uint8_t day) {
    for (size_t off : {member::kCreated, member::kCreatedToo}) {
      PutU8(raw, off, year);
      PutU8(raw, off + 1, month);
      PutU8(raw, off + 2, day);
    }
  }
  void SetLastRead(int32_t v) { PutI32(raw, member::kLastRead, v); }
  void SetFirstMail(int32_t v) { PutI32(raw, member::kFirstMail, v); }
  void SetLastMail(int32_t v) { PutI32(raw, member::kLastMail, v); }
};

// A member record from stored bytes, of whatever record size (fields past
// the end read as 0).
MemberRecord MemberFromBytes(std::span<const uint8_t> bytes);

// The tree key of a name: its first 25 characters, a..z made upper case.
std::string MemberKey(std::string_view name);

// The caller's member record in a base, and its number (0 = none): the
// base's current member, held by the base it came from.
struct CurrentMemberRecord {
  MemberRecord record;
  int32_t number = 0;
};

// Looks the first 25 characters of the name up, a..z made upper case. On
// success the record is read into `record` and its number returned;
// otherwise 0, and `record` stays as it was. 0 when the file is not open.
[[nodiscard]] Result<int32_t> FindMember(MessageBase& base, std::string_view name, MemberRecord& record);
// Looks the name up (FindMember) into the base's current member and keeps
// the number found; true when there is such a member.
[[nodiscard]] Result<bool> FindCurrentMember(MessageBase& base, std::string_view name);

// Creates the member record of a user (or of any record with a name at
// offset 17; the name is copied unchanged, cut to 25), dated today. Returns
// its number with the new record in `record`; 0 when nothing was created:
// the file is not open, its lock was refused, or the member exists (then
// `record` holds the stored record).
[[nodiscard]] Result<int32_t> AddMember(MessageBase& base, std::span<const uint8_t> user_shaped, MemberRecord& record);
[[nodiscard]] Result<int32_t> AddMember(MessageBase& base, const UserRecord& user, MemberRecord& record);

// Takes the member out of the tree and frees the record. False when there is
// no such member or the file lock was refused; the record is freed only once
// it is out of the tree.
[[nodiscard]] Result<bool> RemoveMember(MessageBase& base, std::string_view name);

// How a last-read pointer is set: to the value given, higher or lower than
// the stored one, or only where that moves the pointer forward.
enum class PointerMove { kAsGiven, kForwardOnly };

// Sets the base's current member's last-read pointer under the member file's
// lock after reading the record again; writes only when it changes (with
// kForwardOnly, only when it moves forward). Nothing happens without a
// current member or when the lock is refused.
[[nodiscard]] Status SetLastRead(MessageBase& base, int32_t value,
                                 PointerMove move = PointerMove::kAsGiven);

// Record n of the member file; nothing is transferred for n of 0 or less.
// WriteMember also refreshes the base's current member when n is its number.
[[nodiscard]] Status ReadMember(MessageBase& base, MemberRecord& record, int32_t n);
[[nodiscard]] Status WriteMember(MessageBase& base, const MemberRecord& record, int32_t n);

}  // namespace telmor
