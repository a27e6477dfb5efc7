/*
 * Builds a POSIX path from a DOS text in two steps: a root is picked (a mapped drive, "/" or the
 * base directory), then the rest is walked one component at a time, each looked up in the
 * directory built so far. The drive mappings are kept in the environment and read anew on each
 * call. AnchorDriveMappings rewrites the relative ones there, so it has to run before the working
 * directory changes for the other calls to see stable roots.
 */
#include "platform/dos_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace telmor {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
}

// lstat, so a link whose target is gone still counts as an existing name and is not swapped for a
// case variant.
bool exists(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` without regard to case, or
// `name` itself when there is none (or the exact name exists).
std::string match_component(const std::string& dir, const std::string& name) {
  std::string exact = (dir == "/" ? "/" : dir + "/") + name;
  // The exact name wins before the directory is searched: with "User" and "USER" both there, each
  // stays reachable by its own spelling.
  if (name == "." || name == ".." || exists(exact)) return name;
  DIR* d = opendir(dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    // Among several names that differ only in case, the first in directory order is taken, and
    // that order is not sorted.
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool IsAbsoluteDosPath(std::string_view s) { return has_drive(s) || (!s.empty() && is_sep(s[0])); }

char MappedDriveOf(const std::string& posix_dir) {
  // Both sides as the file system names them, so links and "." or ".."
  // cannot make one directory look like two.
  auto real = [](const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    std::string out = r ? r : "";
    std::free(r);
    return out;
  };
  const std::string dir = real(posix_dir);
  if (dir.empty()) return 0;
  char found = 0;
  size_t found_length = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string var = std::string("SLBBS_DRIVE_") + letter;
    const char* mapped = std::getenv(var.c_str());
    if (!mapped || !*mapped) continue;
    const std::string root = real(mapped);
    if (root.empty()) continue;
    // The character after the root must be a slash: with a drive at /srv/data, /srv/data/x is
    // inside but /srv/database is not.
    const bool inside = dir == root || root == "/" ||
                        (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
                         dir[root.size()] == '/');
    // Only a strictly longer root replaces a find, so of two letters mapped to the same directory
    // the earlier one is returned.
    if (inside && (found == 0 || root.size() > found_length)) {
      found = letter;
      found_length = root.size();
    }
  }
  return found;
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  if (!getcwd(buf.data(), buf.size())) return ".";
  return buf.data();
}

void AnchorDriveMappings(const std::string& start_dir) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string var = std::string("SLBBS_DRIVE_") + letter;
    const char* mapped = std::getenv(var.c_str());
    if (!mapped || !*mapped || mapped[0] == '/') continue;
    const std::string absolute = (start_dir == "/" ? "/" : start_dir + "/") + mapped;
    setenv(var.c_str(), absolute.c_str(), 1);
  }
}

// Example: with drive C mapped to "/srv/c/", "c:\SL\\DATA\" starts from "/srv/c" and gives
// "/srv/c/SL/DATA", in the case found on disk; doubled and trailing separators vanish. "C:USER"
// resolves like "C:\USER", since no current directory is kept per drive. ".." is appended as it
// stands and left to the kernel.
std::string ResolveDosPath(std::string_view text, const std::string& base_dir) {
  std::string root;
  std::string_view rest = text;
  if (has_drive(text)) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    std::string var = std::string("SLBBS_DRIVE_") + letter;
    const char* mapped = std::getenv(var.c_str());
    if (!mapped || !*mapped) return {};
    root = mapped;
    rest = text.substr(2);
  } else if (!text.empty() && is_sep(text[0])) {
    root = "/";
  } else {
    root = base_dir.empty() ? CurrentDirectory() : base_dir;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  std::string path = root;
  size_t i = 0;
  bool trailing_sep = false;
  while (i < rest.size()) {
    while (i < rest.size() && is_sep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    if (j > i) {
      std::string comp(rest.substr(i, j - i));
      comp = match_component(path, comp);
      path = (path == "/" ? "/" : path + "/") + comp;
      trailing_sep = false;
    }
    if (j < rest.size()) trailing_sep = true;
    i = j;
  }
  (void)trailing_sep;
  return path;
}

}  // namespace telmor
