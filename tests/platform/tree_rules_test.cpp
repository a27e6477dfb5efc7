// Rules the source tree keeps: the door's own code reaches the operating
// system only through src/platform. (tools/, tests/, bench/ and fuzz/ are
// harnesses and programs of their own and may call it directly.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace telmor {
namespace {

namespace fs = std::filesystem;

struct Hit {
  std::string file;  // relative to the source root
  int line;
  std::string text;
};

std::string source_relative(const fs::path& p) {
  return fs::relative(p, fs::path(TELMOR_SOURCE_DIR)).generic_string();
}

bool under(const std::string& rel, const std::string& dir) { return rel.rfind(dir, 0) == 0; }

// Every line of the door's sources (src/, .h and .cpp) that matches, in the
// files the filter keeps.
template <class Keep>
std::vector<Hit> scan_src(const std::regex& pattern, Keep keep) {
  std::vector<Hit> hits;
  const fs::path root = fs::path(TELMOR_SOURCE_DIR) / "src";
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string rel = source_relative(e.path());
    if (!keep(rel)) continue;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      if (std::regex_search(line, pattern)) hits.push_back({rel, n, line});
  }
  return hits;
}

std::string describe(const std::vector<Hit>& hits) {
  std::string out;
  for (const Hit& h : hits) out += h.file + ":" + std::to_string(h.line) + ": " + h.text + "\n";
  return out;
}

const std::regex& system_header() {
  static const std::regex r(R"(^\s*#\s*include\s*<(unistd|fcntl|sys/stat|dirent|termios)\.h>)");
  return r;
}

TEST(TreeRules, TheScanSeesTheTree) {
  // A scan that read no file, or a pattern that matched nothing, would pass
  // every rule below: the platform's own file calls must be found.
  std::set<std::string> files;
  for (const Hit& h : scan_src(system_header(), [](const std::string&) { return true; })) files.insert(h.file);
  EXPECT_TRUE(files.count("src/platform/file_system.cpp"));
  EXPECT_TRUE(files.count("src/platform/dos_file.cpp"));
}

TEST(TreeRules, SystemHeadersOnlyInThePlatform) {
  const auto hits = scan_src(system_header(), [](const std::string& rel) {
    // The serial transfer's line calls are on their way into the platform.
    return !under(rel, "src/platform/") && rel != "src/transfer/serial_transfer.cpp";
  });
  EXPECT_TRUE(hits.empty()) << describe(hits);
}

}  // namespace
}  // namespace telmor
