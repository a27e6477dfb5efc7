// The door on a real terminal emulator (tmux), as a sysop or a caller sees
// it: where the next screen starts after a clear, and where the shell goes
// on once the door has ended.
#include <gtest/gtest.h>

#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/tmux_session.h"

namespace telmor {
namespace {

using test::BbsFixture;
using test::TmuxSession;

// The first row holding the text, or nullptr.
const std::string* row_with(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& r : rows)
    if (r.find(text) != std::string::npos) return &r;
  return nullptr;
}

// A row read with its attributes, less the sequences that only select the
// terminal's own colours (tmux writes them where the row above had others).
std::string without_default_colours(std::string row) {
  for (const char* seq : {"\x1b[39m", "\x1b[49m", "\x1b[0m", "\x1b[m"}) {
    for (size_t at; (at = row.find(seq)) != std::string::npos;) row.erase(at, std::string(seq).size());
  }
  return row;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

TEST(Terminal, TheDoorStartsAtTheLeftEdgeAndLeavesTheShellAFreshLine) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  for (bool ansi : {false, true}) {
    const char* mode = ansi ? "ansi" : "plain";
    BbsFixture f;
    f.config.ansi = ansi;
    f.Write();
    TmuxSession tmux(f.root.Path());
    // The shell leaves its cursor mid-line before the door, and writes its
    // own line once the door is done.
    const std::string script = "printf 'shell> '; " + test::ShellQuote(test::BinPath("telmor")) +
                               "; printf 'EXIT=%s\\n' $?; sleep 60";
    ASSERT_TRUE(tmux.Start(script, f.door, f.Env())) << mode;
    ASSERT_TRUE(tmux.WaitFor("Your choice:")) << mode << ":\n" << joined(tmux.Rows());
    const std::vector<std::string> menu = tmux.Rows();
    const std::string* welcome = row_with(menu, "Welcome to TELMOR");
    ASSERT_NE(welcome, nullptr) << mode;
    EXPECT_EQ(welcome->rfind("Welcome to TELMOR", 0), 0u) << mode << ":\n" << joined(menu);

    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor("EXIT=")) << mode << ":\n" << joined(tmux.Rows());
    const std::vector<std::string> after = tmux.Rows(true);
    const std::string* exit_row = row_with(after, "EXIT=");
    ASSERT_NE(exit_row, nullptr);
    // On a line of its own, in the terminal's own colours.
    EXPECT_EQ(without_default_colours(*exit_row), "EXIT=0") << mode << ":\n" << joined(after);
    const std::string* prompt_row = row_with(after, "Your choice:");
    ASSERT_NE(prompt_row, nullptr) << mode;
    EXPECT_EQ(test::StripAnsi(*prompt_row).find("EXIT"), std::string::npos) << mode;
  }
}

}  // namespace
}  // namespace telmor
