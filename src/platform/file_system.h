// Names in the file system: what an entry is, erasing a file, listing a
// directory, and the directory calls the work directory is made of (create,
// enter, empty, remove).
//
// Results are DOS error codes as in dos_file.h (0 success, 2 not found, 3
// path not found, 5 access denied, ...). Erasing, listing and the
// directory calls pass through the FileFaults seam of dos_file.h first, so
// a test can make any of them fail; the status calls do not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telmor {

enum class FileKind {
  kMissing,    // nothing of that name, or it cannot be reached
  kRegular,
  kDirectory,
  kLink,       // reported only by LinkStatusOf
  kOther,      // a device, a pipe, a socket
};

struct FileStatus {
  FileKind kind = FileKind::kMissing;
  int64_t size = 0;  // bytes, for a regular file
  int64_t modified = 0;  // last change, seconds since 1970 (UTC)
};

// What the name leads to, following links.
FileStatus StatusOf(const std::string& posix_path);
// The entry itself: a link is kLink whatever it points to.
FileStatus LinkStatusOf(const std::string& posix_path);

// Erases one file or link (never what a link points to, never a
// directory). 2 when there is nothing of that name.
int RemoveFile(const std::string& posix_path);
// Gives a file another name on the same file system, in one step: what had
// the new name (a file) is replaced. 5 when either name is unusable.
int MoveFile(const std::string& from, const std::string& to);

// The names in a directory, "." and ".." left out, in the order the
// directory holds them. Empty with *error set when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& posix_path, int* error = nullptr);

// Creates a directory. Success also when a real directory of that name is
// there already; a file, or a link even to a directory, in its place is 5.
int MakeDirectory(const std::string& posix_path);
// Makes the directory current.
int EnterDirectory(const std::string& posix_path);
// Erases every entry of the directory but its subdirectories: files and
// links (never what a link points to), each by name inside the directory
// opened without following a link, so nothing outside it is touched. The
// subdirectories and their contents stay. A directory that cannot be
// opened is left as it is (the code says why).
int EmptyDirectory(const std::string& posix_path);
// Removes an empty directory.
int RemoveDirectory(const std::string& posix_path);

}  // namespace telmor
