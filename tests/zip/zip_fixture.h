// Fixtures for the archiver and the ZIP reader: running programs in a
// directory, building archives with libzip, patching their bytes, and
// listing a directory tree to show that nothing landed where it must not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace telmor::test {

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string output;  // standard output and error together
};

// Runs argv[0] (searched on PATH) with the given arguments in `dir`. A
// `file_size_limit` above 0 caps every file the program writes (RLIMIT_FSIZE,
// with SIGXFSZ ignored so that the write fails as on a full disk).
RunResult RunIn(const std::string& dir, const std::vector<std::string>& argv, long file_size_limit = 0);

struct FixtureMember {
  std::string name;
  std::string data;
  // Unix mode for the external attributes (S_IFLNK | 0777 for a link,
  // S_IFDIR | 0755 for a directory); 0 leaves libzip's default.
  uint32_t unix_mode = 0;
  bool store = false;  // stored instead of deflated
};

// An archive built by libzip, as bytes.
std::string MakeZip(const std::vector<FixtureMember>& members);

// Offsets of the first local header and the first central directory header.
size_t LocalHeaderOffset(const std::string& zip);
size_t CentralHeaderOffset(const std::string& zip);

// Every path below `root` (relative, directories with a trailing "/"),
// not descending into `except` (a name directly under root).
std::set<std::string> ListTree(const std::string& root, const std::string& except = "");

// The regular files of a directory with their contents; links and other
// entries appear with the content "<not a regular file>".
std::vector<std::pair<std::string, std::string>> DirectoryContents(const std::string& dir);

}  // namespace telmor::test
