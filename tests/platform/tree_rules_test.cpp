// Rules the source tree keeps: the door's own code reaches the operating
// system only through src/platform, a shared file's lock is taken only by
// the guard of the shared-file code, and the tests inject file faults only
// through the scripted faults and their guard. (tools/, tests/, bench/ and fuzz/ are
// harnesses and programs of their own and may call it directly.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// Declarations of variables of static storage a program can change: those
// at namespace scope (outside every function and class body), and those
// declared static or thread_local anywhere, unless const or constexpr. Reads
// code as code_of leaves it; the line numbers of the declarations found.
bool is_const_declarator(const std::string& d) {
  static const std::regex constexpr_word(R"(\bconstexpr\b)");
  static const std::regex const_word(R"(\bconst\b)");
  static const std::regex const_pointer(R"(\*\s*const\b)");
  if (std::regex_search(d, constexpr_word)) return true;
  if (d.find('*') != std::string::npos) return std::regex_search(d, const_pointer);
  return std::regex_search(d, const_word);
}

// One declaration (nested braces shown as "{}"): a variable that can change.
bool declares_mutable_variable(std::string t) {
  static const std::regex leading(R"(^\s*(\[\[[^\]]*\]\]\s*|(static|inline|thread_local)\s+)*)");
  static const std::regex not_variable(
      R"(^(template|using|typedef|static_assert|namespace|friend|extern|class|struct|enum|union|concept|return)\b)");
  static const std::regex function_pointer(R"(\(\s*\*\s*\w+\s*\)\s*\()");
  t = std::regex_replace(t, leading, "", std::regex_constants::format_first_only);
  if (t.find_first_not_of(" \t\n") == std::string::npos || std::regex_search(t, not_variable))
    return false;
  // The declarator: up to an initialiser.
  size_t end = t.size();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{' || (t[i] == '=' && (i + 1 >= t.size() || t[i + 1] != '=') &&
                        (i == 0 || std::string("=!<>").find(t[i - 1]) == std::string::npos))) {
      end = i;
      break;
    }
  }
  const std::string d = t.substr(0, end);
  const size_t open = d.find('(');
  if (open != std::string::npos && !std::regex_search(d, function_pointer)) {
    // A function, unless the parentheses hold values: a literal or a braced
    // temporary (literals read as blanked quotes).
    const std::string inside = d.substr(open + 1);
    const size_t first = inside.find_first_not_of(" \t\n");
    const bool values = inside.find('"') != std::string::npos ||
                        inside.find('\'') != std::string::npos ||
                        inside.find("{}") != std::string::npos ||
                        (first != std::string::npos && std::isdigit(static_cast<unsigned char>(inside[first])));
    if (!values) return false;
  }
  return !is_const_declarator(d);
}

std::vector<int> mutable_static_variables(const std::string& code_in) {
  // Preprocessor lines are no declarations, nor are the lines a directive
  // continues onto with a backslash.
  std::string code = code_in;
  bool continued = false;
  for (size_t at = 0; at < code.size();) {
    const size_t eol = std::min(code.find('\n', at), code.size());
    const size_t first = code.find_first_not_of(" \t", at);
    const bool directive = continued || (first < eol && code[first] == '#');
    continued = directive && eol > at && code[eol - 1] == '\\';
    if (directive && first < eol) std::fill(code.begin() + static_cast<long>(first), code.begin() + static_cast<long>(eol), ' ');
    at = eol + 1;
  }
  auto line_of = [&](size_t pos) { return 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(pos), '\n')); };
  std::set<int> found;

  // At namespace scope: statements up to ";", nested bodies collapsed.
  static const std::regex opens_namespace(R"(^\s*((inline\s+)?namespace\b[\w:\s]*|extern\s*"\s*"\s*)$)");
  std::vector<bool> scopes;  // true: a namespace or extern block
  auto at_namespace_scope = [&] { return std::all_of(scopes.begin(), scopes.end(), [](bool b) { return b; }); };
  std::string stmt;
  size_t stmt_start = std::string::npos;
  bool ends_at_brace = false;  // a function body: no ";" follows it
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const bool top = at_namespace_scope();
    if (c == '{') {
      if (top && std::regex_match(stmt, opens_namespace)) {
        scopes.push_back(true);
        stmt.clear();
        stmt_start = std::string::npos;
        continue;
      }
      if (top) {
        ends_at_brace = stmt.find('(') != std::string::npos && stmt.find('=') == std::string::npos;
        stmt += "{}";
      }
      scopes.push_back(false);
    } else if (c == '}') {
      if (!scopes.empty()) scopes.pop_back();
      if (at_namespace_scope() && (ends_at_brace || stmt.find_first_not_of(" \t\n{}") == std::string::npos)) {
        stmt.clear();
        stmt_start = std::string::npos;
        ends_at_brace = false;
      }
    } else if (top && c == ';') {
      if (declares_mutable_variable(stmt)) found.insert(line_of(stmt_start));
      stmt.clear();
      stmt_start = std::string::npos;
    } else if (top) {
      if (stmt_start == std::string::npos && !std::isspace(static_cast<unsigned char>(c))) stmt_start = i;
      stmt += c;
    }
  }

  // Declared static or thread_local inside a body: up to ";" or a body.
  static const std::regex static_word(R"(\b(static|thread_local)\b)");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), static_word); it != std::sregex_iterator(); ++it) {
    const size_t from = static_cast<size_t>(it->position());
    std::string decl;
    int depth = 0;
    for (size_t i = from; i < code.size(); ++i) {
      const char c = code[i];
      if (c == '{') {
        if (depth == 0 && decl.find('(') != std::string::npos && decl.find('=') == std::string::npos &&
            decl.find("{}") == std::string::npos)
          break;  // a function's body
        if (depth++ == 0) decl += "{}";
      } else if (c == '}') {
        if (depth == 0) break;
        --depth;
      } else if (depth == 0) {
        if (c == ';') break;
        decl += c;
      }
    }
    if (declares_mutable_variable(decl)) found.insert(line_of(from));
  }
  return {found.begin(), found.end()};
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

TEST(TreeRules, TheStaticVariableScanTellsVariablesFromTheRest) {
  struct Case {
    const char* code;
    std::vector<int> lines;  // of the mutable variables
  } cases[] = {
      {"int g_count = 0;\nint g_other;\n", {1, 2}},
      {"namespace a {\nnamespace {\nstd::string g_name;\n}\n}\n", {3}},
      {"Thing g_thing{};\nstd::vector<int> g_list = {1, 2};\n", {1, 2}},
      {"char* g_text = nullptr;\nconst char* g_also = nullptr;\n", {1, 2}},
      {"std::mt19937 g_gen(42);\n", {1}},
      {"int f() {\n  static std::mt19937 generator{std::random_device{}()};\n  return 1;\n}\n", {2}},
      {"struct S {\n  static int count;\n};\n", {2}},
      {"constexpr int kA = 1;\nconst std::string kB = \"b\";\nconst char* const kC = \"c\";\n"
       "namespace n { inline constexpr char kD[] = \"d\"; }\n", {}},
      {"int f(int a, int b);\nvoid g();\nbool h(const std::string& s) {\n  int local = 0;\n  return local;\n}\n", {}},
      {"struct S {\n  int field = 0;\n  static Status Failure(int code, std::string file) {\n    return {};\n  }\n"
       "  static constexpr int kMax = 3;\n};\nenum class E { kA, kB };\nusing T = int;\n", {}},
      {"#include <x>\n#define N 3\nclass C;\ntemplate <typename T>\nvoid walk(T t) {\n  t();\n}\n", {}},
      {"#define TRY(x) \\\n  do {       \\\n    x;       \\\n  } while (0)\nint g_after;\n", {5}},
      {"int x = static_cast<int>(y);\n", {1}},
      {"void f() {\n  int v = static_cast<int>(w);\n  static_assert(true);\n}\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(mutable_static_variables(code_of(c.code)), c.lines) << c.code;
}

TEST(TreeRules, NoMutableStaticVariablesInTheHostExportAndImportLayers) {
  std::vector<Hit> hits;
  for (const auto& [rel, path] : files_under("src", [](const std::string& rel) {
         return under(rel, "src/host/") || under(rel, "src/export/") || under(rel, "src/import/");
       })) {
    const std::string code = code_of(read_all(path));
    std::vector<std::string> lines;
    std::istringstream in(code);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (int n : mutable_static_variables(code)) hits.push_back(Hit{rel, n, lines[static_cast<size_t>(n - 1)]});
  }
  EXPECT_TRUE(hits.empty()) << describe(hits);
  // The scan reads the tree: the platform's own seams are variables it finds.
  size_t platform = 0;
  for (const auto& [rel, path] : files_under("src", [](const std::string& rel) { return under(rel, "src/platform/"); }))
    platform += mutable_static_variables(code_of(read_all(path))).size();
  EXPECT_GT(platform, 0u);
}

TEST(TreeRules, OnlyTheDoorEndsTheProgram) {
  // Below the door a failure is a returned status; the door alone turns it
  // into an exit code, through the platform's exit path.
  const std::regex exit_call(R"(\bExitProgram\s*\()");
  EXPECT_FALSE(scan_code(exit_call, [](const std::string& rel) {
                 return rel == "src/platform/exit_path.h";
               }).empty());
  const auto hits = scan_code(exit_call, [](const std::string& rel) {
    return !under(rel, "src/door/") && rel != "src/platform/exit_path.h" &&
           rel != "src/platform/exit_path.cpp";
  });
  EXPECT_TRUE(hits.empty()) << describe(hits);
}

}  // namespace
}  // namespace telmor
