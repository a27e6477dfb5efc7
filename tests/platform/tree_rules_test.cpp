// Rules the source tree keeps: the door's own code reaches the operating
// system only through src/platform, a shared file's lock is taken only by
// the guard of the shared-file code, and the tests inject file faults only
// through the scripted faults and their guard. (tools/, tests/, bench/ and fuzz/ are
// harnesses and programs of their own and may call it directly.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// The file's text with comments, string and character literals blanked
// out (newlines kept, so line numbers stay right).
std::string code_of(const std::string& text) {
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/') state = kLine;
        else if (c == '/' && next == '*') state = kBlock;
        else if (c == '"') state = kString;
        else if (c == '\'') state = kChar;
        else continue;
        if (state == kLine || state == kBlock) out[i] = ' ';
        continue;
      case kLine:
        if (c == '\n') state = kCode;
        else out[i] = ' ';
        continue;
      case kBlock:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        continue;
      case kString:
      case kChar:
        if (c == '\\') {
          out[i] = ' ';
          if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
        } else if ((state == kString && c == '"') || (state == kChar && c == '\'')) {
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        continue;
    }
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The source files (.h and .cpp) under one folder of the tree ("src",
// "tests") that the filter keeps, relative to the source root.
template <class Keep>
std::vector<std::pair<std::string, fs::path>> files_under(const std::string& top, Keep keep) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(TELMOR_SOURCE_DIR) / top)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string rel = source_relative(e.path());
    if (keep(rel)) files.emplace_back(rel, e.path());
  }
  return files;
}

// The lines of code (comments and literals left out) that match, in the
// door's sources (src/) or in another folder.
template <class Keep>
std::vector<Hit> scan_code(const std::regex& pattern, Keep keep, const std::string& top = "src") {
  std::vector<Hit> hits;
  for (const auto& [rel, path] : files_under(top, keep)) {
    std::istringstream in(code_of(read_all(path)));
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
  for (const Hit& h : scan_code(system_header(), [](const std::string&) { return true; })) files.insert(h.file);
  EXPECT_TRUE(files.count("src/platform/file_system.cpp"));
  EXPECT_TRUE(files.count("src/platform/dos_file.cpp"));
}

TEST(TreeRules, SystemHeadersOnlyInThePlatform) {
  const auto hits = scan_code(system_header(), [](const std::string& rel) {
    return !under(rel, "src/platform/");
  });
  EXPECT_TRUE(hits.empty()) << describe(hits);
}

TEST(TreeRules, CodeIsReadWithoutCommentsAndLiterals) {
  const std::string text = "a(); // b();\n/* c();\n d(); */ e(\"f();\", 'g');\nh();\n";
  const std::string code = code_of(text);
  EXPECT_EQ(std::count(code.begin(), code.end(), '\n'), 4);  // line numbers stay
  for (const char* gone : {"b()", "c()", "d()", "f()", "g"}) EXPECT_EQ(code.find(gone), std::string::npos) << gone;
  for (const char* kept : {"a()", "e(", "h()"}) EXPECT_NE(code.find(kept), std::string::npos) << kept;
}

TEST(TreeRules, SharedLocksAreTakenOnlyThroughTheGuard) {
  const std::regex lock_call(R"(\b(LockShared|UnlockShared)\s*\()");
  // The guard itself is seen, so the scan reads the calls where they are.
  EXPECT_FALSE(scan_code(lock_call, [](const std::string& rel) { return rel == "src/host/shared_file.h"; }).empty());
  const auto hits = scan_code(lock_call, [](const std::string& rel) {
    return rel != "src/host/shared_file.cpp" && rel != "src/host/shared_file.h";
  });
  EXPECT_TRUE(hits.empty()) << describe(hits);
}

TEST(TreeRules, TestsInjectFileFaultsOnlyThroughTheScriptedFaultsAndTheirGuard) {
  // A fault class of a test's own, or one installed by hand, is left behind
  // for the next test when an assertion fails before it is taken away.
  const std::regex own_faults(R"((:\s*(public\s+)?(telmor::)?FileFaults\b)|\bSetFileFaults\s*\()");
  EXPECT_FALSE(scan_code(own_faults, [](const std::string& rel) { return rel == "tests/support/file_faults.h"; },
                         "tests")
                   .empty());
  const auto hits = scan_code(
      own_faults, [](const std::string& rel) { return !under(rel, "tests/support/"); }, "tests");
  EXPECT_TRUE(hits.empty()) << describe(hits);
}

}  // namespace
}  // namespace telmor
