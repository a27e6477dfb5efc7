/*
 * Turns a failure status into one line of text; a kSize failure with code 0, for instance, starts
 * "READ Error 0".
 */
#include "host/status.h"

namespace telmor {

std::string FileErrorLine(const Status& s) {
  const char* word = "READ";
  switch (s.Kind()) {
    case FailureKind::kLock: word = "LOCK"; break;
    case FailureKind::kUnlock: word = "UNLOCK"; break;
    case FailureKind::kWrite: word = "WRITE"; break;
    default: break;
  }
  return std::string(word) + " Error " + std::to_string(s.DosCode()) + " on file " + s.File();
}

}  // namespace telmor
