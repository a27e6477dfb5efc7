// What the fuzz targets share: a scratch directory on a memory file system,
// whole-file writes, inputs cut into files at a separator, and a way to come
// back from the program's exit path.
//
// A failed transfer of the host's files ends the door's run (exit code 2
// after a READ or WRITE error line): a clear end, not a fault. A target runs
// its work inside RunGuarded, and Must turns such a failure into a return
// from it, so the fuzzer goes on with the next input in the same process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/shared_file.h"
#include "platform/exit_path.h"

namespace telmor::fuzz {

// Between the files of one input; seeds hold it, so mutations keep it.
inline constexpr std::string_view kSeparator = "\n@@FILE@@\n";

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

inline std::vector<std::string_view> SplitInput(const uint8_t* data, size_t size, size_t parts) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const size_t at = in.find(kSeparator);
    if (at == std::string_view::npos) break;
    out.push_back(in.substr(0, at));
    in.remove_prefix(at + kSeparator.size());
  }
  out.push_back(in);
  while (out.size() < parts) out.emplace_back();
  return out;
}

inline std::string JoinFiles(const std::vector<std::string>& files) {
  std::string s;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) s += kSeparator;
    s += files[i];
  }
  return s;
}

// A directory of its own under /dev/shm (TMPDIR when that is missing),
// removed with everything in it when the process ends.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (base && *base ? base : "/tmp");
    std::string tmpl = root + "/telmor-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~Scratch() { Clear(path_, false); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Everything below the directory goes; the directory stays.
  void Empty() { Clear(path_, true); }
  // The names in the directory itself.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    return names;
  }

 private:
  static void Clear(const std::string& dir, bool keep) {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Clear(p, false);
        else unlink(p.c_str());
      }
      closedir(d);
    }
    if (!keep) rmdir(dir.c_str());
  }
  std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

struct ProgramEnded {};

// Runs the work; true when it returned, false when it ended the program or
// met a failure of the host's files (see Must).
// Error lines are swallowed.
inline bool RunGuarded(const std::function<void()>& work) {
  static bool sink_set = false;
  if (!sink_set) {
    SetErrorLineSink([](const std::string&) {});
    sink_set = true;
  }
  // ExitProgram runs the hooks before it ends the process; this one turns
  // the end into an exception that unwinds back here.
  AddExitHook(+[]() { throw ProgramEnded{}; });
  try {
    work();
  } catch (const ProgramEnded&) {
    return false;
  }
  return true;
}

// A host operation's value; a failure it returns ends the work as the door
// ends the run after it (RunGuarded then gives false).
inline void Must(const Status& s) {
  if (!s.Ok()) throw ProgramEnded{};
}
template <class T>
T Must(Result<T> r) {
  if (!r.Ok()) throw ProgramEnded{};
  return std::move(r.Value());
}

}  // namespace telmor::fuzz

namespace telmor {
using fuzz::Must;
}  // namespace telmor
