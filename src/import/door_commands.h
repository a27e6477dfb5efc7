// Instructions a caller's offline reader sends as replies addressed to the
// door: join a subboard (ADD), leave it (DROP), or move the caller's
// last-read number in it (RESET). Nothing is shown for a command, whatever
// its outcome.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// it on). The base is opened for the command and closed afterwards. The
// mail area is never dropped: his member record there holds his mailbox.
// A failed transfer stops the command and is returned.
[[nodiscard]] Status ExecuteDoorCommand(const SystemConfig& config, AreaList& list,
                                        int32_t conference, std::string_view subject,
                                        const UserRecord& caller);

// The subscription changes a reader with the extension puts into the reply
// packet, TODOOR.EXT (CR LF text; LF alone is taken too):
//   AREA <conference> <flag>
//   flag a, p or g: join the subboard, as ADD does; D: drop it, as DROP does
// Other lines, and other flags, are passed over; only the first 64 KiB of
// the file are read.
constexpr const char* kToDoorName = "TODOOR.EXT";

struct AreaChange {
  int32_t conference = 0;
  char command = 0;  // 'A' join, 'D' drop
};

std::vector<AreaChange> ParseToDoorText(std::string_view text);

// Carries out the changes of the TODOOR.EXT at `path` (a POSIX path) for
// the caller, one by one in the file's order, through the same commands as
// the ADD and DROP replies, on the subboards of SUBBOARD.SL2. A file that
// does not open changes nothing. Nothing is shown. A failed transfer of the
// host's files stops there and is returned.
[[nodiscard]] Status ApplyToDoorFile(const SystemConfig& config, const std::string& path,
                                     const UserRecord& caller);

}  // namespace telmor
