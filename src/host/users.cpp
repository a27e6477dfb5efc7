/*
 * Looks up host users by name and decides area access: FindUserByName searches the tree with a
 * scratch key, then ReadUser fetches the match into the caller's record.
 */
#include "host/users.h"

#include <algorithm>

#include "host/system_config.h"
#include "host/tree_index.h"

namespace telmor {

bool AccessAllowed(int16_t required_level, uint32_t required_flags, int16_t user_level,
                   uint32_t user_flags) {
  // Required flags 5 against user flags 4 leave bit 1 unmet, so just the override level can still
  // open the area.
  if (required_level <= user_level && (required_flags & ~user_flags) == 0) return true;
  return user_level >= kOverrideLevel;
}

size_t UserFile::buffer_size() const {
  return std::max<size_t>(kUserRecordBuffer, file_.record_size);
}

Status UserFile::OpenUserFile(const SystemConfig& config) {
  CloseUserFile();
  AssignHostFile(file_, config, config.DataDirectory() + "USER.SL2");
  TELMOR_ASSIGN(const bool opened, OpenShared(file_));
  if (!opened) return Status::Failure(FailureKind::kOpen, 0, file_.assigned_path);
  return {};
}

void UserFile::CloseUserFile() { CloseShared(file_); }

Status UserFile::ReadUser(UserRecord& record, int32_t n) {
  if (record.raw.size() < buffer_size()) record.raw.resize(buffer_size(), 0);
  return ReadRecord(file_, n, record.raw.data());
}

Result<int32_t> UserFile::FindUserByName(std::string_view name, UserRecord& record) {
  if (!file_.open) return 0;
  // A match copies the whole stored record over the key, so the key needs full record length, not
  // just room for the name.
  Bytes key(buffer_size(), 0);
  PutText(key, user::kName, user::kNameWidth, name.substr(0, user::kNameWidth - 1));
  TELMOR_ASSIGN(const TreeSearchResult r, TreeSearch(file_, key.data(), CompareNames));
  if (r.result != 1 || r.found == 0) return 0;
  TELMOR_TRY(ReadUser(record, r.found));
  return r.found;
}

}  // namespace telmor
