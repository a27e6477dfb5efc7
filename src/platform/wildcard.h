// DOS file-name wildcards: "*" stands for any run of characters (dots
// included), "?" for exactly one. Letters match without regard to case
// (ASCII only; code page 437 bytes above 7Fh match only themselves). As on
// DOS, a pattern ending in ".*" also matches a name without an extension,
// so "*.*" matches every name and "LASTREAD.*" matches "LASTREAD".
#pragma once

#include <string_view>

namespace telmor {

bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace telmor
