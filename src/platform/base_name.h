// The base-name rule for file names that arrive from outside (members of a
// reply archive, files named by a YMODEM or ZMODEM sender).
//
// The name is split at "/", "\" and a drive "X:" and only the last part is
// kept, so a received file can land nowhere but in the directory it is
// written to. Refused (the result is empty): an empty last part, "." and
// "..", a part with a control character (00h-1Fh, 7Fh), and a part longer
// than a file name may be here (255 bytes). Bytes 80h and above are code
// page 437 letters and are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace telmor {

// The last part of `name`, or "" when the name is refused.
std::string BaseName(std::string_view name);

// True for the names DOS reserves for its devices (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, CLOCK$), in any case and with any extension:
// "con.msg" opens the console on DOS, so no such file is ever written.
bool IsDosDeviceName(std::string_view name);

}  // namespace telmor
