// What a test reads in the bytes an engine put on the line.
#pragma once

#include <cstdint>
#include <vector>

namespace telmor::serial {

// True when the bytes hold a cancel: eight CAN (18h) in a row.
inline bool HasCancel(const std::vector<uint8_t>& out) {
  int run = 0;
  for (uint8_t b : out) {
    run = b == 0x18 ? run + 1 : 0;
    if (run >= 8) return true;
  }
  return false;
}

}  // namespace telmor::serial
