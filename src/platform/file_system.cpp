/*
 * Wraps the POSIX calls on names and turns their errno into DOS codes. The calls that take part in
 * fault injection ask for a fault first, then refuse an empty path, and only then touch the disk.
 * The status calls fold every failure into kMissing instead of giving a code, and MakeDirectory
 * relies on the link-aware one to judge what it finds.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos_file.h"

namespace telmor {
namespace {

// Size is filled in for regular files only and stays 0 for every other kind.
FileStatus status_from(const struct stat& st) {
  FileStatus s;
  s.modified = static_cast<int64_t>(st.st_mtime);
  if (S_ISREG(st.st_mode)) {
    s.kind = FileKind::kRegular;
    s.size = static_cast<int64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    s.kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    s.kind = FileKind::kLink;
  } else {
    s.kind = FileKind::kOther;
  }
  return s;
}

bool is_dot_entry(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

}  // namespace

FileStatus StatusOf(const std::string& posix_path) {
  struct stat st {};
  if (posix_path.empty() || stat(posix_path.c_str(), &st) != 0) return {};
  return status_from(st);
}

FileStatus LinkStatusOf(const std::string& posix_path) {
  struct stat st {};
  if (posix_path.empty() || lstat(posix_path.c_str(), &st) != 0) return {};
  return status_from(st);
}

int RemoveFile(const std::string& posix_path) {
  if (int e = InjectedFault(FileOp::kRemove, posix_path)) return e;
  if (posix_path.empty()) return kDosPathNotFound;
  return unlink(posix_path.c_str()) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

int MoveFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return kDosPathNotFound;
  return std::rename(from.c_str(), to.c_str()) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

std::vector<std::string> ListDirectory(const std::string& posix_path, int* error) {
  if (error) *error = kDosOk;
  std::vector<std::string> names;
  int e = InjectedFault(FileOp::kList, posix_path);
  DIR* d = nullptr;
  if (e == kDosOk) {
    d = posix_path.empty() ? nullptr : opendir(posix_path.c_str());
    // errno means something only after a failed opendir; an empty path never gets that far and so
    // has its own code.
    if (!d) e = posix_path.empty() ? kDosPathNotFound : DosErrorFromErrno(errno);
  }
  if (e != kDosOk) {
    if (error) *error = e;
    return names;
  }
  while (dirent* entry = readdir(d)) {
    if (!is_dot_entry(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(d);
  return names;
}

int MakeDirectory(const std::string& posix_path) {
  if (int e = InjectedFault(FileOp::kMakeDirectory, posix_path)) return e;
  if (posix_path.empty()) return kDosPathNotFound;
  // EEXIST is let through because the check below decides whether what is already there will do.
  if (mkdir(posix_path.c_str(), 0777) != 0 && errno != EEXIST) return DosErrorFromErrno(errno);
  // What is there now must be a directory of its own, not a link to one.
  return LinkStatusOf(posix_path).kind == FileKind::kDirectory ? kDosOk : kDosAccessDenied;
}

int EnterDirectory(const std::string& posix_path) {
  if (int e = InjectedFault(FileOp::kEnterDirectory, posix_path)) return e;
  if (posix_path.empty()) return kDosPathNotFound;
  return chdir(posix_path.c_str()) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

int EmptyDirectory(const std::string& posix_path) {
  if (posix_path.empty()) return kDosPathNotFound;
  // O_NOFOLLOW refuses a link as the last component and O_DIRECTORY anything that is no directory.
  // The descriptor then pins this directory: should the path be renamed or replaced during the
  // loop, the erasing still happens in the one opened here.
  const int dfd = open(posix_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return DosErrorFromErrno(errno);
  DIR* d = fdopendir(dfd);
  // On success the stream owns dfd and closedir closes it; on failure it is still ours to close,
  // and errno is read first because close may change it.
  if (!d) {
    const int e = DosErrorFromErrno(errno);
    close(dfd);
    return e;
  }
  int first_error = kDosOk;
  while (dirent* entry = readdir(d)) {
    if (is_dot_entry(entry->d_name)) continue;
    struct stat st {};
    // An entry that can't be looked at, such as one another node has just erased, is skipped
    // without counting as an error.
    if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    // The joined path is only for the fault check; the erasing itself goes by name relative to
    // dfd.
    int e = InjectedFault(FileOp::kRemove, posix_path + "/" + entry->d_name);
    if (e == kDosOk && unlinkat(dfd, entry->d_name, 0) != 0) e = DosErrorFromErrno(errno);
    // A failure does not stop the loop: the remaining entries are still tried, and the first code
    // is the one reported.
    if (first_error == kDosOk) first_error = e;
  }
  closedir(d);
  return first_error;
}

int RemoveDirectory(const std::string& posix_path) {
  if (int e = InjectedFault(FileOp::kRemoveDirectory, posix_path)) return e;
  if (posix_path.empty()) return kDosPathNotFound;
  return rmdir(posix_path.c_str()) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

}  // namespace telmor
