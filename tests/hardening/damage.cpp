/*
 * Edits binary files in place by byte offset and runs work while collecting the error lines it
 * causes. The writers assemble little-endian bytes and share one write routine, while record
 * offsets are computed from two header fields read back from the file. Both runners install a line
 * sink that fills a local result, and remove it before returning. A failed read, write or
 * truncation aborts the process.
 */
#include "damage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/shared_file.h"
#include "platform/exit_path.h"

namespace telmor::test {
namespace {

// The file must already exist, since open gets no O_CREAT; writing past the end grows it.
void poke(const std::string& path, int64_t offset, const void* bytes, size_t n) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0 || pwrite(fd, bytes, n, offset) != static_cast<ssize_t>(n)) std::abort();
  close(fd);
}

struct ProgramEnded {};

bool g_guarding = false;

// Stays registered; does anything only while a guarded work runs.
void end_to_exception() {
  if (g_guarding) {
    // Cleared before the throw, so a further hook call during unwinding does nothing.
    g_guarding = false;
    throw ProgramEnded{};
  }
}

}  // namespace

void PokeI32(const std::string& path, int64_t offset, int32_t value) {
  // Unsigned, so negatives split into plain bytes: -7 is stored as F9 FF FF FF.
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  poke(path, offset, b, 4);
}

void PokeU16(const std::string& path, int64_t offset, uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  poke(path, offset, b, 2);
}

void PokeU8(const std::string& path, int64_t offset, uint8_t value) { poke(path, offset, &value, 1); }

int32_t PeekI32(const std::string& path, int64_t offset) {
  uint8_t b[4] = {0, 0, 0, 0};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, b, 4, offset) != 4) std::abort();
  close(fd);
  return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

void CutFile(const std::string& path, int64_t size) {
  if (truncate(path.c_str(), size) != 0) std::abort();
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t RecordAt(const std::string& path, int32_t n) {
  const int32_t size_and_field0 = PeekI32(path, 0);
  // The size is the 16-bit value at offset 2, the upper half of this word; the unsigned cast keeps
  // sizes from 0x8000 up positive.
  const int64_t record_size = static_cast<uint32_t>(size_and_field0) >> 16;
  const int64_t data_start = PeekI32(path, 4);
  // Records count from 1: with size 256 and data start 512, record 3 lies at 1024.
  return (n - 1) * record_size + data_start;
}

bool Guarded::Shown(const std::string& part) const {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::string Guarded::All() const {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

Guarded RunGuarded(const std::function<void()>& work) {
  Guarded g;
  SetErrorLineSink([&g](const std::string& line) { g.lines.push_back(line); });
  // The exit path runs its hooks before it ends the process; this one
  // unwinds back here instead.
  AddExitHook(end_to_exception);
  g_guarding = true;
  try {
    work();
  } catch (const ProgramEnded&) {
    g.ended = true;
  }
  g_guarding = false;
  SetErrorLineSink(nullptr);
  return g;
}

Guarded RunUntilFailure(const std::function<Status()>& work) {
  Guarded g;
  SetErrorLineSink([&g](const std::string& line) { g.lines.push_back(line); });
  const Status st = work();
  // The sink holds a reference to the local g, so it must go before g is returned.
  SetErrorLineSink(nullptr);
  if (!st.Ok()) {
    g.ended = true;
    g.lines.push_back(FileErrorLine(st));
  }
  return g;
}

}  // namespace telmor::test
