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

#include <cstdint>
#include <string>

namespace telmor {

constexpr int kSystemStringCount = 2048;
constexpr size_t kStringsTableSize = 2048;

// Looks for STRINGS.SYS in the first, then the second strings directory of
// the configuration, then the data directory; opens the first one found
// read-only and builds the tables. False when none is found, it cannot be
// opened, or its length table is short.
bool LoadSystemStrings();

// String n as stored, or the empty text when n is outside 1..2048, the
// strings are not loaded or the read fails.
std::string GetSystemString(int n);

// Closes the file; errors are ignored.
void FreeSystemStrings();

}  // namespace telmor
