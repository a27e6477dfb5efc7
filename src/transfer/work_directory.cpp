#include "transfer/work_directory.h"

#include <string>

#include "platform/dos_file.h"
#include "platform/file_system.h"

namespace telmor {
namespace {

std::string work_path(const DoorState& s) { return s.StartDirectory + "/" + s.WorkDirectory; }

}  // namespace

bool PrepareWorkDirectory(DoorState& s) {
  const std::string path = work_path(s);
  switch (LinkStatusOf(path).kind) {
    case FileKind::kMissing:
      break;
    case FileKind::kDirectory:  // left by an interrupted run
      EmptyDirectory(path);
      if (EnterDirectory(s.StartDirectory) == kDosOk) RemoveDirectory(path);
      break;
    default:
      RemoveFile(path);  // a file or a link in its place is not ours to follow
      break;
  }
  return MakeDirectory(path) == kDosOk && EnterDirectory(path) == kDosOk;
}

void RemoveWorkDirectory(DoorState& s) {
  const std::string path = work_path(s);
  EmptyDirectory(path);
  if (EnterDirectory(s.StartDirectory) != kDosOk) return;
  RemoveDirectory(path);
}

}  // namespace telmor
