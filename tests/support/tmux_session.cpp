/*
 * Drives a private tmux server by running the tmux program once for each command. Every command
 * names the same socket, which is how separate runs reach the same session, and Start must succeed
 * before keys are sent or rows read. WaitFor polls Rows until the text shows; the destructor kills
 * the server if the last Start succeeded.
 */
#include "support/tmux_session.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "support/run_program.h"
#include "support/scratch.h"

namespace telmor::test {

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

TmuxSession::TmuxSession(const std::string& dir) : dir_(dir), socket_(dir + "/tmux.sock") {}

TmuxSession::~TmuxSession() {
  if (started_) tmux({"kill-server"});
}

bool TmuxSession::Available() { return FileExists("/usr/bin/tmux"); }

int TmuxSession::tmux(std::vector<std::string> args) {
  // These options belong to tmux itself and must stand before the command name; /dev/null as
  // configuration keeps the user's own settings out.
  args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
  return RunProgram("/usr/bin/tmux", args).code;
}

bool TmuxSession::Start(const std::string& script, const std::string& cwd,
                        const std::map<std::string, std::string>& env) {
  // env -i drops every inherited variable. The caller's pairs come after PATH and TERM, so they
  // can override both.
  std::string cmd = "cd " + ShellQuote(cwd) + " && env -i PATH=/usr/bin:/bin TERM=xterm";
  for (const auto& [k, v] : env) cmd += " " + ShellQuote(k + "=" + v);
  cmd += " sh -c " + ShellQuote(script);
  started_ = tmux({"new-session", "-d", "-x", "80", "-y", "25", cmd}) == 0;
  return started_;
}

void TmuxSession::Keys(const std::string& keys) { tmux({"send-keys", "-l", keys}); }

std::vector<std::string> TmuxSession::Rows(bool attributes) {
  const std::string cap = dir_ + "/capture.txt";
  std::vector<std::string> args = {"capture-pane", "-p"};
  if (attributes) args.push_back("-e");
  args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
  const ProgramResult r = RunProgram("/usr/bin/tmux", args);
  std::vector<std::string> rows;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

bool TmuxSession::WaitFor(const std::string& text, int timeout_ms) {
  // A time-out of 120 gives three looks, after 0, 50 and 100 ms of sleep. Rows are searched
  // singly, so a text wrapped onto a second row is not found.
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    for (const std::string& row : Rows())
      if (row.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace telmor::test
