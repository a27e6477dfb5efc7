// Entering message headers into the number and identity indexes of a
// base, and taking them out. Each index chain holds its keys in
// descending order. Callers hold the header file's lock over both.
#pragma once

#include <cstdint>

#include "host/message_base.h"

namespace telmor {

// Enters the header at record `rec` (0: one is allocated) into the number
// index (while its number is present it moves up by one) and the identity
// index (while its identity is present it moves down by one), and writes it.
// Returns the record. A damaged chain (a link out of the file, to a free
// record, not descending, or looping) refuses the insert: 0 is returned, the
// header is in neither index, and a record allocated here is freed again.
[[nodiscard]] Result<int32_t> InsertHeader(MessageBase& base, MessageHeader& h, int32_t rec);

// Takes the header out of both indexes and frees its record.
[[nodiscard]] Status RemoveHeader(MessageBase& base, int32_t rec, int32_t number, int32_t id);

}  // namespace telmor
