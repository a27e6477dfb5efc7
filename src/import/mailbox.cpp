#include "import/mailbox.h"

#include "host/members.h"
#include "host/users.h"

namespace telmor {

void EnsureMailbox(MessageBase& base, UserFile& users, std::string_view name) {
  MemberRecord m;
  if (FindMember(base, name, m) != 0) return;
  UserRecord u;
  if (users.FindUserByName(name, u) == 0) return;
  AddMember(base, u, m);
}

}  // namespace telmor
