// Which messages go into a packet, the same for both packet engines: of a
// subboard, the messages after the caller's last-read message in posting
// order, up to the limits; of the mail area, the unread messages of the
// caller's mail chain. The engines decide how a taken message is written.
#pragma once

#include <cstdint>
#include <functional>

#include "host/area_list.h"
#include "host/base_reader.h"
#include "host/message_base.h"
#include "host/users.h"

namespace telmor {

// The subboard that holds private mail: scanned through the mail chain, not
// as a subboard.
constexpr const char* kMailArea = "MAIL";

// For the walk over the subboards, with the subboard's base opened in
// `scope`: a failed open is returned; true when the caller may read the
// subboard (the mail area aside), is a member of it and has messages after
// his last-read pointer, which his member record in the base then holds.
[[nodiscard]] Result<bool> CallerHasNewMessages(BaseScope& scope, const SubboardEntry& entry,
                                                const UserRecord& caller,
                                                const std::string& caller_name);

struct SubboardScan {
  int32_t last_read = 0;       // the caller's pointer in this base
  bool own_messages = false;   // the caller wants his own messages too
  int32_t per_subboard = 0;    // at most this many from this subboard
  int32_t room = 0;            // at most this many more in the packet
};

struct ScanResult {
  int32_t taken = 0;
  // Where the caller's pointer goes once the packet has reached him: the
  // message before the one that did not fit when a limit stopped the scan,
  // else the last message found.
  int32_t last_message = 0;
  bool limit_reached = false;
};

// The number of the first message above `number` in the base, 0 when
// there is none. Every chain of the number index is walked only over its
// keys above `number`, so the cost follows the newer messages, not the
// base; a chain that does not descend or leaves the file ends there.
[[nodiscard]] Result<int32_t> FirstNumberAbove(MessageBase& base, int32_t number, int32_t& record);

// Scans the base for the caller. Passed over: free records, headers
// whose from, to or subject does not begin with a printable character, and
// the caller's own messages unless asked for. The scan ends at the end of
// the posting chain, at a message that cannot be found, when carrier is
// lost, or at a message that the limits leave no room for. `take` writes a
// taken message; a failure it returns, or a failed read of the base, ends
// the scan and is returned.
// The base is read through `reader`, which `take` may read through too.
using TakeMessage = std::function<Status(const MessageHeader&)>;
[[nodiscard]] Result<ScanResult> ScanNewMessages(BaseReader& reader, const SystemConfig& config,
                                                 const SubboardScan& scan,
                                                 const UserRecord& caller,
                                                 const TakeMessage& take);

// Walks the caller's mail chain from its first message and gives every
// message nobody has read yet to `take`; no limit applies. Returns the
// number taken; `highest` becomes the highest number taken, where it is
// above what it held (the mail the packet holds, for the pointer update).
// `spinner` off: the walk itself shows nothing (the text packet's mail line
// shows only what its message writer shows).
[[nodiscard]] Result<int32_t> ScanMail(BaseReader& reader, int32_t first_mail,
                                       const TakeMessage& take, int32_t& highest,
                                       bool spinner = true);

}  // namespace telmor
