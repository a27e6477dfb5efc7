#include "host/users.h"

#include <algorithm>

#include "host/system_config.h"
#include "host/tree_index.h"
#include "platform/exit_path.h"

namespace telmor {
namespace {

SharedFile g_users;

void close_users_on_exit() { CloseUserFile(); }

size_t buffer_size() { return std::max<size_t>(kUserRecordBuffer, g_users.record_size); }

}  // namespace

bool AccessAllowed(int16_t required_level, uint32_t required_flags, int16_t user_level,
                   uint32_t user_flags) {
  if (required_level <= user_level && (required_flags & ~user_flags) == 0) return true;
  return user_level >= kOverrideLevel;
}

bool OpenUserFile() {
  const std::string assigned = system_config().DataDirectory() + "USER.SL2";
  AssignShared(g_users, assigned, HostPath(assigned));
  if (!OpenShared(g_users)) return false;
  AddExitHook(close_users_on_exit);
  return true;
}

void CloseUserFile() { CloseShared(g_users); }

SharedFile& UserFile() { return g_users; }

void ReadUser(UserRecord& record, int32_t n) {
  if (record.raw.size() < buffer_size()) record.raw.resize(buffer_size(), 0);
  ReadRecord(g_users, n, record.raw.data());
}

int32_t FindUserByName(std::string_view name, UserRecord& record) {
  if (!g_users.open) return 0;
  Bytes key(buffer_size(), 0);
  put_text(key, user::kName, user::kNameWidth, name.substr(0, user::kNameWidth - 1));
  TreeSearchResult r = TreeSearch(g_users, key.data(), CompareNames);
  if (r.result != 1 || r.found == 0) return 0;
  ReadUser(record, r.found);
  return r.found;
}

}  // namespace telmor
