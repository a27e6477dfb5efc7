// Mailboxes for private mail replies.
#pragma once

#include <string_view>

#include "host/status.h"

namespace telmor {

struct MessageBase;
class UserFile;

// Gives the addressee of private mail a member record in the base when he
// has none and is a user of the BBS (the user file must be open).
[[nodiscard]] Status EnsureMailbox(MessageBase& base, UserFile& users, std::string_view name);

}  // namespace telmor
