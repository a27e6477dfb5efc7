// libFuzzer target: arbitrary bytes as a reply archive, unpacked into a
// scratch directory. After each input the target may hold only regular
// files (no link, no directory) and nothing may have appeared beside it.
//
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -I src \
//     fuzz/zip_reader_fuzz.cpp src/platform/zip_reader.cpp src/platform/base_name.cpp \
//     $(pkg-config --cflags --libs libzip)
//   ./a.out fuzz/corpus/zip_reader
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/zip_reader.h"

namespace {

struct Scratch {
  std::string root;
  std::string target;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/telmor-zipfuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    target = root + "/t";
    if (mkdir(target.c_str(), 0700) != 0) std::abort();
  }
  ~Scratch() {  // the target is emptied after every input
    rmdir(target.c_str());
    rmdir(root.c_str());
  }
};

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) std::abort();
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  telmor::ZipReport report;
  telmor::ZipExtractBytes(bytes, scratch.target, &report);
  std::vector<std::string> beside = entries(scratch.root);
  if (beside.size() != 1 || beside[0] != "t") __builtin_trap();
  for (const std::string& n : entries(scratch.target)) {
    std::string path = scratch.target + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) __builtin_trap();
    unlink(path.c_str());
  }
  return 0;
}
