// pkzip: the door's archiver, on libzip.
//
//   pkzip [-m] [-x<pattern>]... [-ex|-en|-ef|-es|-e0] ARCHIVE [files...]
//
// Packs every regular file of the current directory (or the files named;
// a name with "*" or "?" is matched in the current directory) into a new
// ARCHIVE, leaving out names that match an excluded pattern (DOS wildcards,
// any case) and the archive itself. Members are stored under their base
// names. -e picks how hard each member is deflated, as PKZIP 2 does: -ex the
// smallest archive (deflate level 9, the default, for a slow line where the
// transfer dwarfs the packing), -en normal (level 6, about the size of
// zip -6 in less time than zip -6 takes), -ef fast (3), -es super fast (1),
// -e0 stored. With -m each packed file is deleted, and only after the archive
// has been closed and renamed into place, so a failure never costs a file.
// An existing ARCHIVE is replaced only when the new one is complete.
// Nothing is printed on success (the caller's line may be our output);
// a failure prints one line to standard error.
//
// Exit codes:
//   0  packed
//   1  packed, but a file could not be deleted afterwards
//  12  nothing to pack
//  13  a named file does not exist
//  15  the archive cannot be written
//  16  bad command line (unknown option, no archive, two files of one name)
//  18  a file to pack is not a regular file or cannot be read
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wildcard.h"

namespace {

constexpr int kExitPacked = 0;
constexpr int kExitNotDeleted = 1;
constexpr int kExitNothingToPack = 12;
constexpr int kExitFileNotFound = 13;
constexpr int kExitArchiveFailed = 15;
constexpr int kExitUsage = 16;
constexpr int kExitCannotRead = 18;

// Deflate levels of the -e letters.
constexpr int kLevelMaximal = 9;

bool level_of(const std::string& letter, int* level) {
  static const struct {
    const char* letter;
    int level;
  } kLevels[] = {{"x", kLevelMaximal}, {"n", 6}, {"f", 3}, {"s", 1}, {"0", 0}};
  for (const auto& l : kLevels) {
    if (letter == l.letter) {
      *level = l.level;
      return true;
    }
  }
  return false;
}

struct Options {
  bool move = false;
  int level = kLevelMaximal;
  std::vector<std::string> excluded;
  std::string archive;
  std::vector<std::string> files;
};

struct Input {
  std::string path;    // as opened
  std::string stored;  // name inside the archive
  dev_t dev;
  ino_t ino;
};

int fail(int code, const std::string& reason) {
  std::fprintf(stderr, "pkzip: %s\n", reason.c_str());
  return code;
}

std::string last_part(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string parent_of(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The archive as a file: its inode when it exists already, otherwise its
// directory and name, so that neither form is ever packed into itself.
class ArchiveIdentity {
 public:
  explicit ArchiveIdentity(const std::string& archive) : name_(last_part(archive)) {
    struct stat st;
    exists_ = stat(archive.c_str(), &st) == 0;
    if (exists_) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    } else if (stat(parent_of(archive).c_str(), &st) == 0) {
      parent_known_ = true;
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
  }

  bool Is(const std::string& path, const struct stat& st) const {
    if (exists_) return st.st_dev == dev_ && st.st_ino == ino_;
    if (!parent_known_ || last_part(path) != name_) return false;
    struct stat parent;
    return stat(parent_of(path).c_str(), &parent) == 0 && parent.st_dev == dev_ && parent.st_ino == ino_;
  }

 private:
  std::string name_;
  bool exists_ = false;
  bool parent_known_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

bool parse(int argc, char** argv, Options* o, std::string* error) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    std::string a = argv[i];
    if (a == "-m") {
      o->move = true;
    } else if (a.rfind("-x", 0) == 0 && a.size() > 2) {
      o->excluded.push_back(a.substr(2));
    } else if (a.rfind("-e", 0) == 0 && level_of(a.substr(2), &o->level)) {
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  if (i >= argc) {
    *error = "no archive named (usage: pkzip [-m] [-x<pattern>] [-ex|-en|-ef|-es|-e0] ARCHIVE [files...])";
    return false;
  }
  o->archive = argv[i++];
  for (; i < argc; ++i) o->files.emplace_back(argv[i]);
  return true;
}

bool excluded(const Options& o, const std::string& name) {
  return std::any_of(o.excluded.begin(), o.excluded.end(),
                     [&](const std::string& p) { return telmor::WildcardMatch(p, name); });
}

// Regular files of the current directory whose names match `pattern`
// (every file when it is empty), in name order. Links are not followed.
std::vector<std::string> directory_files(const std::string& pattern) {
  std::vector<std::string> names;
  DIR* d = opendir(".");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!pattern.empty() && !telmor::WildcardMatch(pattern, name)) continue;
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Adds `path` to the inputs unless it is excluded or the archive itself.
// Returns an exit code (0 to go on).
int collect(const Options& o, const ArchiveIdentity& archive, const std::string& path, bool named,
            std::vector<Input>* inputs, std::string* error) {
  std::string stored = last_part(path);
  if (excluded(o, stored)) return 0;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return errno == ENOENT ? kExitFileNotFound : kExitCannotRead;
  }
  if (archive.Is(path, st)) return 0;
  if (!S_ISREG(st.st_mode)) {
    if (!named) return 0;
    *error = path + ": not a regular file";
    return kExitCannotRead;
  }
  for (const Input& in : *inputs) {
    if (in.stored != stored) continue;
    if (in.dev == st.st_dev && in.ino == st.st_ino) return 0;  // named twice
    *error = "two files named " + stored + " (" + in.path + ", " + path + ")";
    return kExitUsage;
  }
  inputs->push_back({path, stored, st.st_dev, st.st_ino});
  return 0;
}

int gather(const Options& o, std::vector<Input>* inputs, std::string* error) {
  ArchiveIdentity archive(o.archive);
  std::vector<std::pair<std::string, bool>> paths;  // path, named by the caller
  if (o.files.empty()) {
    for (auto& n : directory_files("")) paths.emplace_back(n, false);
  }
  for (const std::string& f : o.files) {
    if (has_wildcard(f) && f.find('/') == std::string::npos) {
      for (auto& n : directory_files(f)) paths.emplace_back(n, false);
    } else {
      paths.emplace_back(f, true);
    }
  }
  for (const auto& [path, named] : paths) {
    int code = collect(o, archive, path, named, inputs, error);
    if (code != 0) return code;
  }
  return 0;
}

int pack(const std::string& archive, const std::vector<Input>& inputs, int level) {
  int zerr = 0;
  // ZIP_TRUNCATE: a fresh archive holding exactly these files. libzip
  // writes it to a temporary file beside it and renames it over the old
  // one in zip_close, so a failure leaves any old archive as it was.
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string reason = "cannot write " + archive + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail(kExitArchiveFailed, reason);
  }
  for (const Input& in : inputs) {
    zip_source_t* src = zip_source_file(za, in.path.c_str(), 0, 0);
    if (!src) {
      std::string reason = in.path + ": " + zip_strerror(za);
      zip_discard(za);
      return fail(kExitCannotRead, reason);
    }
    const zip_int64_t index = zip_file_add(za, in.stored.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(src);
      std::string reason = "cannot add " + in.stored + " to " + archive + ": " + zip_strerror(za);
      zip_discard(za);
      return fail(kExitArchiveFailed, reason);
    }
    const zip_int32_t method = level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), method,
                                 static_cast<zip_uint32_t>(level)) != 0) {
      std::string reason = "cannot set the compression of " + in.stored + ": " + zip_strerror(za);
      zip_discard(za);
      return fail(kExitArchiveFailed, reason);
    }
  }
  if (zip_close(za) != 0) {
    std::string reason = "cannot write " + archive + ": " + zip_strerror(za);
    zip_discard(za);
    return fail(kExitArchiveFailed, reason);
  }
  return kExitPacked;
}

const char* kUsage =
    "Usage: pkzip [-m] [-x<pattern>]... [-ex|-en|-ef|-es|-e0] ARCHIVE [files...]\n"
    "       pkzip -h | --help\n"
    "\n"
    "Packs every regular file of the current directory (or the files named) into\n"
    "a new ARCHIVE, leaving out the names that match an excluded pattern (DOS\n"
    "wildcards * and ?, any case) and the archive itself. With -m each packed file\n"
    "is deleted once the archive is complete. -ex packs smallest (the default),\n"
    "-en normal (about zip -6), -ef fast, -es super fast, -e0 stores.\n"
    "Prints nothing on success.\n"
    "\n"
    "Exit codes: 0 packed; 1 packed, but a file could not be deleted; 12 nothing\n"
    "to pack; 13 a named file does not exist; 15 the archive cannot be written;\n"
    "16 a bad command line; 18 a file to pack cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  std::string error;
  if (!parse(argc, argv, &o, &error)) return fail(kExitUsage, error);
  std::vector<Input> inputs;
  if (int code = gather(o, &inputs, &error); code != 0) return fail(code, error);
  if (inputs.empty()) return fail(kExitNothingToPack, "nothing to pack into " + o.archive);
  if (int code = pack(o.archive, inputs, o.level); code != kExitPacked) return code;
  if (!o.move) return kExitPacked;
  int result = kExitPacked;
  for (const Input& in : inputs) {
    if (unlink(in.path.c_str()) != 0) {
      result = fail(kExitNotDeleted, "packed but not deleted: " + in.path + ": " + std::strerror(errno));
    }
  }
  return result;
}
