/*
 * Loading reads just the length table and sums it into start offsets; the texts stay on disk, and
 * GetSystemString fetches one per call from the file that LoadSystemStrings left open.
 */
#include "host/system_strings.h"

#include "host/system_config.h"

namespace telmor {
namespace {

constexpr const char* kStringsName = "STRINGS.SYS";

}  // namespace

Status SystemStrings::LoadSystemStrings(const SystemConfig& c) {
  // Dropping the old state first keeps a failed reload from serving strings of the earlier file.
  FreeSystemStrings();
  std::string found;
  for (size_t off : {cfg::kStringsDir1, cfg::kStringsDir2, cfg::kDataDir}) {
    std::string path = c.HostPath(c.Text(off, cfg::kDirWidth) + kStringsName);
    if (RegularFileExists(path)) {
      found = path;
      break;
    }
  }
  if (found.empty()) return Status::Failure(FailureKind::kNotFound, kDosFileNotFound, kStringsName);
  if (int e = file_.Open(found, OpenMode::kReadOnly); e != kDosOk)
    return Status::Failure(FailureKind::kOpen, e, kStringsName);
  if (int e = file_.ReadAt(0, length_.data(), kStringsTableSize); e != kDosOk) {
    FreeSystemStrings();
    return Status::Failure(FailureKind::kRead, e, kStringsName);
  }
  // Lengths 5, 0, 7 give starts 2048, 2053, 2053: an empty string takes no room, so the next one
  // shares its start.
  uint32_t at = kStringsTableSize;
  for (int i = 0; i < kSystemStringCount; ++i) {
    start_[static_cast<size_t>(i)] = at;
    at += length_[static_cast<size_t>(i)];
  }
  return {};
}

std::string SystemStrings::GetSystemString(int n) {
  if (n < 1 || n > kSystemStringCount || !file_.IsOpen()) return {};
  const size_t i = static_cast<size_t>(n - 1);
  const size_t len = length_[i];
  if (len == 0) return {};
  std::string text(len, '\0');
  if (file_.ReadAt(start_[i], text.data(), len) != kDosOk) return {};
  return text;
}

void SystemStrings::FreeSystemStrings() {
  file_.Close();
  length_.fill(0);
  start_.fill(0);
}

}  // namespace telmor
