#include "host/system_strings.h"

#include <array>

#include "host/system_config.h"
#include "platform/dos_file.h"

namespace telmor {
namespace {

struct SystemStrings {
  DosFile file;
  std::array<uint8_t, kStringsTableSize> length{};
  std::array<uint32_t, kSystemStringCount> start{};
};

SystemStrings g_strings;

}  // namespace

bool LoadSystemStrings() {
  FreeSystemStrings();
  const SystemConfig& c = system_config();
  std::string found;
  for (size_t off : {cfg::kStringsDir1, cfg::kStringsDir2, cfg::kDataDir}) {
    std::string path = HostPath(c.text(off, cfg::kDirWidth) + "STRINGS.SYS");
    if (RegularFileExists(path)) {
      found = path;
      break;
    }
  }
  if (found.empty()) return false;
  if (g_strings.file.Open(found, OpenMode::kReadOnly) != kDosOk) return false;
  if (g_strings.file.ReadAt(0, g_strings.length.data(), kStringsTableSize) != kDosOk) {
    FreeSystemStrings();
    return false;
  }
  uint32_t at = kStringsTableSize;
  for (int i = 0; i < kSystemStringCount; ++i) {
    g_strings.start[static_cast<size_t>(i)] = at;
    at += g_strings.length[static_cast<size_t>(i)];
  }
  return true;
}

std::string GetSystemString(int n) {
  if (n < 1 || n > kSystemStringCount || !g_strings.file.IsOpen()) return {};
  const size_t i = static_cast<size_t>(n - 1);
  const size_t len = g_strings.length[i];
  if (len == 0) return {};
  std::string text(len, '\0');
  if (g_strings.file.ReadAt(g_strings.start[i], text.data(), len) != kDosOk) return {};
  return text;
}

void FreeSystemStrings() {
  g_strings.file.Close();
  g_strings.length.fill(0);
  g_strings.start.fill(0);
}

}  // namespace telmor
