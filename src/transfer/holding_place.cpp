/*
 * Keeps a folder of files per caller below the start directory and settles by age which of them
 * still count. The constructor only works out the paths, so Make has to succeed before a file is
 * moved in. An empty folder_ marks an unusable place, which every method that touches a file tests
 * for first.
 */
#include "transfer/holding_place.h"

#include <ctime>

#include "platform/file_system.h"

namespace telmor {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// A directory of ours: made when missing, refused when something else
// (a file, a link, even one to a directory) stands there.
bool make_own_directory(const std::string& path) {
  if (LinkStatusOf(path).kind == FileKind::kDirectory) return true;
  return MakeDirectory(path) == 0 && LinkStatusOf(path).kind == FileKind::kDirectory;
}

}  // namespace

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

HoldingPlace::HoldingPlace(const std::string& start_directory, int32_t caller_record,
                           int hold_days)
    : age_limit_(static_cast<int64_t>(hold_days) * kSecondsPerDay) {
  if (caller_record < 1 || start_directory.empty()) return;
  root_ = start_directory + "/" + kHoldingDirectory;
  folder_ = root_ + "/" + std::to_string(caller_record);
}

bool HoldingPlace::Make() const {
  if (folder_.empty()) return false;
  // The root comes first because the caller's folder lies inside it.
  return make_own_directory(root_) && make_own_directory(folder_);
}

std::string HoldingPlace::PathOf(const std::string& name) const {
  // A separator or ".." could lead out of the folder, and a NUL would end the path early in a C
  // call.
  if (folder_.empty() || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {};
  return folder_ + "/" + name;
}

bool HoldingPlace::Fresh(const std::string& name, int64_t now) const {
  const std::string path = PathOf(name);
  if (path.empty()) return false;
  const FileStatus st = LinkStatusOf(path);
  // Exactly at the limit a file is no longer fresh, and Sweep deletes it on the same comparison.
  return st.kind == FileKind::kRegular && now - st.modified < age_limit_;
}

int HoldingPlace::Sweep(int64_t now) const {
  if (folder_.empty() || LinkStatusOf(folder_).kind != FileKind::kDirectory) return 0;
  int deleted = 0;
  for (const std::string& name : ListDirectory(folder_)) {
    const std::string path = folder_ + "/" + name;
    const FileStatus st = LinkStatusOf(path);
    if (st.kind != FileKind::kRegular || now - st.modified < age_limit_) continue;
    if (RemoveFile(path) == 0) ++deleted;
  }
  return deleted;
}

HoldingPlace CallerHoldingPlace(const SystemConfig& sys, const DoorState& s) {
  return HoldingPlace(s.StartDirectory, sys.CurrentUserRecord(), HoldAgeDays(s.config));
}

}  // namespace telmor
