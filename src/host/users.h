// The host's user file USER.SL2: a shared record file whose records are also
// the nodes of a tree keyed by user name. The door only reads it.
//
// User record (the fields the door reads):
//   off  size  field
//     0     1  status, FFh = free record
//     1     4  left child (tree link)
//     5     4  right child (tree link)
//    17    26  name, at most 25 characters; the key of the tree
//   202     4  attribute flags: flag k in bit k mod 8 of byte k div 8
//   206     2  message access level (signed); 254 or more opens every subboard
//   208     2  file access level (signed); 254 or more opens every directory
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/shared_file.h"
#include "host/status.h"
#include "platform/bytes.h"

namespace telmor {

namespace user {
constexpr size_t kStatus = 0;
constexpr size_t kName = 17;
constexpr size_t kNameWidth = 26;
constexpr size_t kFlags = 202;
constexpr size_t kMessageLevel = 206;
constexpr size_t kFileLevel = 208;
}  // namespace user

// The door holds a user record in at least 256 bytes; a file with longer
// records gets a buffer of its own record size.
constexpr size_t kUserRecordBuffer = 256;

// The level from which every area is open, whatever it asks.
constexpr int16_t kOverrideLevel = 254;

struct UserRecord {
  Bytes raw = Bytes(kUserRecordBuffer, 0);

  std::string Name() const { return GetText(raw, user::kName, user::kNameWidth); }
  uint32_t AttributeFlags() const { return GetU32(raw, user::kFlags); }
  int16_t MessageLevel() const { return GetI16(raw, user::kMessageLevel); }
  int16_t FileLevel() const { return GetI16(raw, user::kFileLevel); }
};

// The access rule of subboards (with the message level) and file
// directories (with the file level): the required level is at most the
// user's and every required flag is among the user's flags; failing that, a
// user level of 254 or more opens the area anyway.
bool AccessAllowed(int16_t required_level, uint32_t required_flags, int16_t user_level,
                   uint32_t user_flags);

struct SystemConfig;

// USER.SL2, open from OpenUserFile to CloseUserFile (or the end of the
// object).
class UserFile {
 public:
  UserFile() = default;
  ~UserFile() { CloseUserFile(); }
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  // Assigns data directory + "USER.SL2" and opens it: kOpen with that name
  // when it cannot be opened (a failed transfer while opening is returned
  // as itself).
  Status OpenUserFile(const SystemConfig& config);
  void CloseUserFile();
  bool IsOpen() const { return file_.open; }
  SharedFile& Shared() { return file_; }

  // Reads record n; n is not checked here (a record beyond the file is a
  // failed read).
  [[nodiscard]] Status ReadUser(UserRecord& record, int32_t n);

  // Exact lookup by the first 25 characters of the name, no case folding.
  // Fills the record and returns its number, or returns 0 and leaves the
  // record as it was (also when the file is not open).
  [[nodiscard]] Result<int32_t> FindUserByName(std::string_view name, UserRecord& record);

 private:
  size_t buffer_size() const;

  SharedFile file_;
};

}  // namespace telmor
