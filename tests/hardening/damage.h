// Helpers of the damaged-host-file suite: bytes changed in place at the
// offsets of the formats, files cut short, and a guard that turns the
// program's exit path into a result, so that a case whose sound end is a
// READ error line and exit code 2 can be looked at in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/status.h"

namespace telmor::test {

// Little-endian values written over a file's bytes at an offset.
void PokeI32(const std::string& path, int64_t offset, int32_t value);
void PokeU16(const std::string& path, int64_t offset, uint16_t value);
void PokeU8(const std::string& path, int64_t offset, uint8_t value);
int32_t PeekI32(const std::string& path, int64_t offset);
void CutFile(const std::string& path, int64_t size);
int64_t FileSize(const std::string& path);

// Where record n of a shared record file lies, from the file's own header.
int64_t RecordAt(const std::string& path, int32_t n);

struct Guarded {
  bool ended = false;                // the work ended the program
  std::vector<std::string> lines;    // the error lines shown meanwhile
  bool Shown(const std::string& part) const;
  std::string All() const;
};

// Runs the work with the shared-file layer's error lines caught; an
// ExitProgram inside it comes back here as `ended`.
Guarded RunGuarded(const std::function<void()>& work);

// Runs work that stops at the first failure it meets and returns it, with
// the shared-file layer's lines caught: a failure is `ended`, and its line
// as the door shows it joins the lines.
Guarded RunUntilFailure(const std::function<Status()>& work);

}  // namespace telmor::test
