/*
 * Looks the name up among the base's members first and the users second, and adds a member when
 * only the second finds it.
 */
#include "import/mailbox.h"

#include "host/members.h"
#include "host/users.h"

namespace telmor {

Status EnsureMailbox(MessageBase& base, UserFile& users, std::string_view name) {
  MemberRecord m;
  TELMOR_ASSIGN(const int32_t member, FindMember(base, name, m));
  if (member != 0) return {};
  UserRecord u;
  TELMOR_ASSIGN(const int32_t user, users.FindUserByName(name, u));
  if (user == 0) return {};
  return AddMember(base, u, m).status();
}

}  // namespace telmor
