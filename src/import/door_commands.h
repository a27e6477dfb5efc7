// Instructions a caller's offline reader sends as replies addressed to the
// door: join a subboard (ADD), leave it (DROP), or move the caller's
// last-read number in it (RESET). Nothing is shown for a command, whatever
// its outcome.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/area_list.h"
#include "host/users.h"

namespace telmor {

// Carries out the command in `subject` (trailing blanks are ignored; the
// first character alone, upper case, names it) on the subboard of the loaded
// subboard list whose conference number is `conference`, for the caller:
//   A...  join, when his rights or the base's join switch allow; a number
//         from the 5th character on applies to his new pointer
//   D...  drop his membership
//   R...  reset: every message read, or a number from the 7th character on
// A number is "-" and a count (the newest n messages become new) or a
// message number (the pointer goes one above the first message found from
// it on). The base is opened for the command and closed afterwards.
// A failed transfer stops the command and is returned.
[[nodiscard]] Status ExecuteDoorCommand(const SystemConfig& config, AreaList& list,
                                        int32_t conference, std::string_view subject,
                                        const UserRecord& caller);

}  // namespace telmor
