// What a sender may name a file it sends us. YMODEM and ZMODEM (and ZIP
// members) carry the name the far end chose; only its last part is kept:
// split at "/", "\" and a drive "X:". Empty names, "." and "..", and names
// holding control characters are refused. Received files are capped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telmor {

inline constexpr uint64_t kReceivedFileCap = 64ull * 1024 * 1024;

// The base name to store the file under, or "" when the name is refused.
std::string ReceivedBaseName(std::string_view sent);

// The sent name fit for a log line or a screen: control bytes become '?'.
std::string PrintableName(std::string_view sent);

}  // namespace telmor
