// A program run by a shell inside a tmux session of its own (a private
// server socket): a real terminal emulator between the program and the
// test, whose screen the test reads back as tmux shows it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace telmor::test {

class TmuxSession {
 public:
  // The session's server socket lies in `dir`.
  explicit TmuxSession(const std::string& dir);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool Available();  // tmux is installed

  // Starts `sh -c script` in an 80x25 window, in `cwd`, with the variables
  // given added to a small clean environment.
  bool Start(const std::string& script, const std::string& cwd,
             const std::map<std::string, std::string>& env);
  void Keys(const std::string& keys);  // sent literally
  // The screen's rows, without trailing blanks; with `attributes` each
  // row carries the SGR sequences tmux writes for its cells.
  std::vector<std::string> Rows(bool attributes = false);
  // Waits until some row holds the text.
  bool WaitFor(const std::string& text, int timeout_ms = 10000);

 private:
  int tmux(std::vector<std::string> args);

  std::string dir_;
  std::string socket_;
  bool started_ = false;
};

// Quotes a text for sh: '...' with every ' written as '\''.
std::string ShellQuote(const std::string& text);

}  // namespace telmor::test
