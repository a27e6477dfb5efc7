// The programs' help texts against their man pages: every option and
// environment variable a help text names is in the matching man page (for a
// telmor-sysop command, in that command's subsection), every option a man
// page names is in a help text, every exit code a help text gives is listed
// under EXIT STATUS, and every command of telmor-sysop has its subsection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using Names = std::set<std::string>;

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Options as they stand in running text: "--word" or a single "-x" that is
// not part of a word ("non-zero", "YYYY-MM-DD", "1-555-0100" are not options).
Names options_in(const std::string& t) {
  Names out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '-' || (i > 0 && (word_char(t[i - 1]) || t[i - 1] == '-'))) continue;
    if (i + 2 < t.size() && t[i + 1] == '-' && std::islower(static_cast<unsigned char>(t[i + 2]))) {
      size_t j = i + 2;
      while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '-')) ++j;
      size_t end = j;
      while (t[end - 1] == '-') --end;
      out.insert(t.substr(i, end - i));
      i = j;
    } else if (i + 1 < t.size() && std::isalpha(static_cast<unsigned char>(t[i + 1])) &&
               (i + 2 >= t.size() || !(word_char(t[i + 2]) || t[i + 2] == '-'))) {
      out.insert(t.substr(i, 2));
      ++i;
    }
  }
  return out;
}

// Environment variables: SLBBS, or capitals joined by "_" (SLBBS_RESIDENT,
// SLBBS_DRIVE_X), with a lower-case letter for a number (TELMOR_COMn).
Names env_in(const std::string& t) {
  Names out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!std::isupper(static_cast<unsigned char>(t[i])) || (i > 0 && word_char(t[i - 1]))) continue;
    size_t j = i;
    while (j < t.size() && word_char(t[j])) ++j;
    std::string w = t.substr(i, j - i);
    i = j;
    if (w == "SLBBS") {
      out.insert(w);
      continue;
    }
    std::string body = w;
    if (std::islower(static_cast<unsigned char>(body.back()))) body.pop_back();
    bool ok = body.find('_') != std::string::npos && body.front() != '_' && body.back() != '_' &&
              body.find("__") == std::string::npos;
    for (char c : body) ok = ok && (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_');
    if (ok) out.insert(w);
  }
  return out;
}

// The exit codes a help text gives: the numbers standing alone in its
// sentences that speak of an exit.
std::set<int> exit_codes_in(const std::string& t) {
  std::set<int> out;
  std::vector<std::string> sentences(1);
  for (size_t i = 0; i < t.size(); ++i) {
    bool end = ((t[i] == '.' || t[i] == ';') &&
                (i + 1 == t.size() || std::isspace(static_cast<unsigned char>(t[i + 1])))) ||
               (t[i] == '\n' && i + 1 < t.size() && t[i + 1] == '\n');
    if (end) sentences.emplace_back();
    else sentences.back() += t[i] == '\n' ? ' ' : t[i];
  }
  for (const std::string& s : sentences) {
    std::string lower;
    for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("exit") == std::string::npos) continue;
    for (size_t i = 0; i < s.size(); ++i) {
      // Digits inside words, dates, times and ranges are no exit codes.
      auto joins = [](char c) { return word_char(c) || c == '.' || c == '-' || c == ':' || c == '/'; };
      if (!std::isdigit(static_cast<unsigned char>(s[i])) || (i > 0 && joins(s[i - 1]))) continue;
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && joins(s[j]) && !(s[j] == '.' && (j + 1 == s.size() || s[j + 1] == ' '))) {
        i = j;
        continue;
      }
      out.insert(std::stoi(s.substr(i, j - i)));
      i = j;
    }
  }
  return out;
}

// A man page as plain text, by its sections (.SH) and the subsections of
// COMMANDS (.SS). Font changes become blanks (so "\fB\-x\fP\fIpattern\fP"
// still shows "-x"), or nothing for the environment scan (so
// "TELMOR_COM\fIn\fP" stays one name).
struct ManPage {
  std::map<std::string, std::string> sections;     // "OPTIONS" -> text
  std::map<std::string, std::string> subsections;  // "config" -> text
  std::map<std::string, std::string> env_text;     // section -> text, fonts removed
  std::vector<std::string> exit_tags;              // the item tags of EXIT STATUS
  std::vector<std::string> subsection_order;
  std::string all;
};

std::string unescape(const std::string& line, bool fonts_as_blank) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    char e = line[++i];
    if (e == '-') out += '-';
    else if (e == 'e' || e == '\\') out += '\\';
    else if (e == '&' || e == 'c') {
    } else if (e == ' ') out += ' ';
    else if (e == 'f') {
      if (i + 1 < line.size() && line[i + 1] == '(') i += 3;
      else if (i + 1 < line.size() && line[i + 1] == '[') i = line.find(']', i);
      else ++i;
      if (fonts_as_blank) out += ' ';
    } else if (e == '(') {
      i += 2;
      out += ' ';
    } else {
      out += e;
    }
  }
  return out;
}

// The text of a request line or a text line; request names are dropped and
// quotes that group arguments removed.
std::string line_text(const std::string& raw, bool fonts_as_blank) {
  std::string line = raw;
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
    size_t sp = line.find(' ');
    line = sp == std::string::npos ? "" : line.substr(sp + 1);
    std::string unquoted;
    for (char c : line)
      if (c != '"') unquoted += c;
    line = unquoted;
  }
  return unescape(line, fonts_as_blank);
}

ManPage read_man_page(const std::string& name) {
  const std::string src = test::ReadFile(std::string(TELMOR_SOURCE_DIR) + "/docs/man/" + name);
  ManPage m;
  std::istringstream in(src);
  std::string section, subsection;
  bool next_is_tag = false;
  for (std::string raw; std::getline(in, raw);) {
    if (raw.rfind(".\\\"", 0) == 0 || raw.rfind("'\\\"", 0) == 0) continue;
    if (raw.rfind(".SH", 0) == 0) {
      section = line_text(raw, true);
      while (!section.empty() && section.front() == ' ') section.erase(0, 1);
      subsection.clear();
      continue;
    }
    if (raw.rfind(".SS", 0) == 0 && section == "COMMANDS") {
      std::istringstream words(line_text(raw, true));
      words >> subsection;
      m.subsection_order.push_back(subsection);
      continue;
    }
    if (raw.rfind(".TP", 0) == 0) {
      next_is_tag = true;
      continue;
    }
    std::string text = line_text(raw, true);
    if (next_is_tag && section == "EXIT STATUS") m.exit_tags.push_back(text);
    next_is_tag = false;
    m.sections[section] += text + "\n";
    if (!subsection.empty()) m.subsections[subsection] += text + "\n";
    m.env_text[section] += line_text(raw, false) + "\n";
    m.all += text + "\n";
  }
  return m;
}

std::set<int> listed_exit_codes(const ManPage& m) {
  std::set<int> out;
  for (const std::string& tag : m.exit_tags) {
    std::istringstream words(tag);
    int n = -1;
    if (words >> n) out.insert(n);
  }
  return out;
}

std::string missing(const Names& want, const Names& have) {
  std::string out;
  for (const auto& n : want)
    if (!have.count(n)) out += " " + n;
  return out;
}

template <class Set>
Names minus(Names a, const Set& b) {
  for (const auto& n : b) a.erase(n);
  return a;
}

test::ProgramResult help_of(const std::string& program, const std::vector<std::string>& args) {
  return test::RunProgram(test::BinPath(program), args);
}

// The commands telmor-sysop lists in its usage ("  name  summary" lines
// after "Commands:").
std::vector<std::string> sysop_commands(const std::string& usage) {
  std::vector<std::string> out;
  std::istringstream in(usage);
  bool listing = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Commands:", 0) == 0) {
      listing = true;
      continue;
    }
    if (!listing || line.size() < 3 || line[0] != ' ') continue;
    std::istringstream words(line);
    std::string name;
    if (words >> name) out.push_back(name);
  }
  return out;
}

// Options that the programs accept but whose help texts do not name yet;
// the man pages document them all the same.
const Names kTelmorUsageGaps = {};
const Names kSysopUsageGaps = {};

TEST(HelpScanners, FindOptionsEnvironmentAndExitCodesAsTheyStandInText) {
  EXPECT_EQ(options_in("Usage: x [-d DIR] (--name NAME) --force, -x<pattern> and --"),
            (Names{"-d", "--name", "--force", "-x"}));
  EXPECT_EQ(options_in("non-zero YYYY-MM-DD 1-555-0100 telmor-sysop DOOR-OPTIONS -- x -ab"), Names{});
  EXPECT_EQ(env_in("$SLBBS, SLBBS_RESIDENT=1 SLBBS_DRIVE_X TELMOR_COMn CONFIG.SL2 TELMOR PATH"),
            (Names{"SLBBS", "SLBBS_RESIDENT", "SLBBS_DRIVE_X", "TELMOR_COMn"}));
  EXPECT_EQ(exit_codes_in("Exit codes: 0 after a run, 1 for a CONFIG.SL2 of the wrong\nsize, "
                          "2 for an error. Version 3 of 1991-01-06 has 4 nodes.\n\n"
                          "Environment: the clock at 21:05:03 and the exit 7/8.\n"),
            (std::set<int>{0, 1, 2}));
  EXPECT_EQ(exit_codes_in("exits with 1 when there is one; a sound base gives one line and exit 0.\n"),
            (std::set<int>{0, 1}));
}

TEST(HelpAgreesWithManPage, Telmor) {
  auto r = help_of("telmor", {"--help"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_NE(r.out.find("Usage: telmor"), std::string::npos) << r.out;
  const ManPage m = read_man_page("telmor.1");

  EXPECT_EQ(missing(options_in(r.out), options_in(m.sections.at("OPTIONS"))), "")
      << "options of telmor --help missing from the OPTIONS of telmor.1";
  EXPECT_EQ(missing(minus(options_in(m.all), kTelmorUsageGaps), options_in(r.out)), "")
      << "options of telmor.1 that telmor --help does not name";
  EXPECT_EQ(missing(env_in(r.out), env_in(m.env_text.at("ENVIRONMENT"))), "")
      << "environment variables of telmor --help missing from the ENVIRONMENT of telmor.1";
  const std::set<int> codes = exit_codes_in(r.out), listed = listed_exit_codes(m);
  EXPECT_FALSE(codes.empty()) << "telmor --help gives no exit codes";
  for (int c : codes) EXPECT_TRUE(listed.count(c)) << "exit code " << c << " not under EXIT STATUS";

  auto v = help_of("telmor", {"--version"});
  EXPECT_EQ(v.code, 0);
  std::string version = v.out.substr(0, v.out.find('\n'));
  EXPECT_NE(m.all.find(version), std::string::npos) << "telmor.1 does not show " << version;
}

TEST(HelpAgreesWithManPage, TelmorSysopAndEachCommand) {
  auto usage = help_of("telmor-sysop", {"--help"});
  ASSERT_EQ(usage.code, 0) << usage.out;
  const std::vector<std::string> commands = sysop_commands(usage.out);
  ASSERT_FALSE(commands.empty()) << usage.out;
  const ManPage m = read_man_page("telmor-sysop.1");

  // The page's own options and sections outside COMMANDS.
  EXPECT_EQ(missing(options_in(usage.out), options_in(m.sections.at("OPTIONS"))), "")
      << "options of telmor-sysop --help missing from the OPTIONS of telmor-sysop.1";

  Names every_help_option = options_in(usage.out);
  std::set<int> help_codes;
  for (const std::string& cmd : commands) {
    SCOPED_TRACE("telmor-sysop " + cmd);
    auto r = help_of("telmor-sysop", {cmd, "--help"});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_NE(r.out.find("Usage: telmor-sysop " + cmd), std::string::npos) << r.out;
    ASSERT_TRUE(m.subsections.count(cmd)) << "telmor-sysop.1 has no subsection " << cmd;
    const std::string& sub = m.subsections.at(cmd);
    const Names opts = options_in(r.out);
    every_help_option.insert(opts.begin(), opts.end());
    EXPECT_EQ(missing(opts, options_in(sub)), "")
        << "options of " << cmd << " --help missing from its subsection of telmor-sysop.1";
    EXPECT_EQ(missing(options_in(sub), opts), "")
        << "options in the subsection " << cmd << " that its --help does not name";
    EXPECT_EQ(missing(env_in(r.out), env_in(m.env_text.at("ENVIRONMENT"))), "")
        << "environment variables of " << cmd << " --help missing from ENVIRONMENT";
    const std::set<int> codes = exit_codes_in(r.out);
    help_codes.insert(codes.begin(), codes.end());
  }
  for (const std::string& sub : m.subsection_order) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), sub), commands.end())
        << "telmor-sysop.1 describes a command " << sub << " that telmor-sysop does not list";
  }

  // Options named anywhere else in the page (description, environment,
  // examples) are options of some help text.
  std::string outside;
  for (const auto& [name, text] : m.sections)
    if (name != "COMMANDS") outside += text;
  EXPECT_EQ(missing(minus(options_in(outside), kSysopUsageGaps), every_help_option), "")
      << "options of telmor-sysop.1 that no help text names";
  const std::set<int> listed = listed_exit_codes(m);
  for (int c : help_codes) EXPECT_TRUE(listed.count(c)) << "exit code " << c << " not under EXIT STATUS";

  auto v = help_of("telmor-sysop", {"--version"});
  EXPECT_EQ(v.code, 0);
}

TEST(HelpAgreesWithManPage, PkzipUsageLine) {
  // pkzip answers a bad command line with its usage in the reason line, and
  // --help with the usage, the options and the exit codes.
  test::ScratchDir d;
  auto r = test::RunProgram(test::BinPath("pkzip"), {}, d.Path());
  EXPECT_EQ(r.code, 16) << r.out;
  ASSERT_NE(r.out.find("usage: pkzip"), std::string::npos) << r.out;
  const std::string usage = r.out.substr(r.out.find("usage: pkzip"));
  auto h = test::RunProgram(test::BinPath("pkzip"), {"--help"}, d.Path());
  EXPECT_EQ(h.code, 0) << h.out;
  const ManPage m = read_man_page("pkzip.1");
  EXPECT_EQ(missing(options_in(usage), options_in(m.sections.at("OPTIONS"))), "");
  EXPECT_EQ(missing(options_in(h.out), options_in(m.sections.at("OPTIONS"))), "");
  EXPECT_EQ(missing(options_in(m.all), options_in(usage + "\n" + h.out)), "");
  const std::set<int> listed = listed_exit_codes(m);
  EXPECT_TRUE(listed.count(16));
  for (int code : exit_codes_in(h.out)) EXPECT_TRUE(listed.count(code)) << "exit code " << code;
}

}  // namespace
}  // namespace telmor
