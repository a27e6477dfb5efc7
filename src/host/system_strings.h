// The host's prompt file STRINGS.SYS: prompts taken by number, so they read
// as the system operator has worded them for the whole BBS.
//
//   off   size  content
//     0   2048  length table: byte i - 1 is the length (0..255) of string i
//  2048    ...  the texts of strings 1..2048 back to back, no separators
//
// String i starts at 2048 + the lengths of strings 1..i-1. The starts are
// kept 32 bits wide: a file of 2048 real prompts passes 64 KiB, where 16-bit
// starts would wrap and fetch another string's text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/status.h"
#include "platform/dos_file.h"

namespace telmor {

constexpr int kSystemStringCount = 2048;
constexpr size_t kStringsTableSize = 2048;

struct SystemConfig;

// STRINGS.SYS, open read-only from LoadSystemStrings to FreeSystemStrings
// (or the end of the object), with its tables.
class SystemStrings {
 public:
  SystemStrings() = default;
  SystemStrings(const SystemStrings&) = delete;
  SystemStrings& operator=(const SystemStrings&) = delete;

  // Looks for STRINGS.SYS in the first, then the second strings directory
  // of the configuration, then the data directory; opens the first one
  // found read-only and builds the tables. Failures, file "STRINGS.SYS":
  // kNotFound in none of the three, kOpen, or kRead for a short length
  // table.
  Status LoadSystemStrings(const SystemConfig& config);

  // String n as stored, or the empty text when n is outside 1..2048, the
  // strings are not loaded or the read fails.
  std::string GetSystemString(int n);

  // Closes the file; errors are ignored.
  void FreeSystemStrings();

 private:
  DosFile file_;
  std::array<uint8_t, kStringsTableSize> length_{};
  std::array<uint32_t, kSystemStringCount> start_{};
};

}  // namespace telmor
