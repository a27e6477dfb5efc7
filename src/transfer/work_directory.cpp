#include "transfer/work_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace telmor {
namespace {

std::string work_path(const DoorState& s) { return s.StartDirectory + "/" + s.WorkDirectory; }

// Deletes every entry of the directory except subdirectories. The
// directory is opened without following a link, and each entry is removed
// by name relative to it, so nothing outside it is ever touched.
void empty_directory(const std::string& path) {
  int dfd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    unlinkat(dfd, e->d_name, 0);
  }
  closedir(d);
}

}  // namespace

bool PrepareWorkDirectory(DoorState& s) {
  const std::string path = work_path(s);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      empty_directory(path);
      if (chdir(s.StartDirectory.c_str()) == 0) rmdir(path.c_str());
    } else {
      unlink(path.c_str());  // a file or a link in its place is not ours to follow
    }
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return chdir(path.c_str()) == 0;
}

void RemoveWorkDirectory(DoorState& s) {
  const std::string path = work_path(s);
  empty_directory(path);
  if (chdir(s.StartDirectory.c_str()) != 0) return;
  rmdir(path.c_str());
}

}  // namespace telmor
