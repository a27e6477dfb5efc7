// Deleting a message from a message base, and purging a base down to
// its maximum.
#pragma once

#include <cstdint>

#include "host/message_base.h"

namespace telmor {

// Removes the message with that number from every chain, the counters, the
// addressee's member record and both indexes, and frees its header and text.
// False when it was not found or the header file's lock was refused. A
// failed transfer stops the deletion there and is returned.
[[nodiscard]] Result<bool> DeleteMessage(MessageBase& base, int32_t number);

// While the base holds more than its maximum and its purge switch is set,
// deletes the oldest message that may go: messages with keep byte 1 are
// passed over, any keep byte other than 0 or 1 stops the purge, and the
// highest-numbered message (the reply just posted) is never deleted.
[[nodiscard]] Status PurgeMessages(MessageBase& base);

}  // namespace telmor
