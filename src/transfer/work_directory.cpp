#include "transfer/work_directory.h"

#include <string>

#include "platform/dos_file.h"
#include "platform/exit_path.h"
#include "platform/file_system.h"

namespace telmor {
namespace {

std::string work_path(const DoorState& s) { return s.StartDirectory + "/" + s.WorkDirectory; }

// The work directory while it exists, for the exit path: a run that ends
// early (a shared-file error, exit code 2) removes it as the normal end
// would, instead of leaving the packet or the reply behind.
std::string g_open_work;
std::string g_open_start;

void remove_work(const std::string& path, const std::string& start) {
  EmptyDirectory(path);
  if (EnterDirectory(start) != kDosOk) return;
  RemoveDirectory(path);
}

void remove_on_exit() {
  if (g_open_work.empty()) return;
  remove_work(g_open_work, g_open_start);
  g_open_work.clear();
}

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
  if (MakeDirectory(path) != kDosOk) return false;
  g_open_work = path;
  g_open_start = s.StartDirectory;
  AddExitHook(remove_on_exit);
  return EnterDirectory(path) == kDosOk;
}

void RemoveWorkDirectory(DoorState& s) {
  g_open_work.clear();
  remove_work(work_path(s), s.StartDirectory);
}

}  // namespace telmor
