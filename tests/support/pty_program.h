// Runs a built program under a pseudo-terminal, as a caller's line would
// carry it: keys are sent once a text has appeared, and the screen output,
// the exit code and the terminal modes before and after are collected.
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace telmor::test {

std::string BinPath(const std::string& program);  // TELMOR_BIN_DIR/program

class PtyProgram {
 public:
  PtyProgram(std::string program, std::vector<std::string> args, std::string cwd,
             std::map<std::string, std::string> env);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool Start();
  // Waits until the output seen since the last mark holds `text`; moves the
  // mark past it. False on time-out or when the program ended first.
  bool WaitFor(const std::string& text, int timeout_ms = 10000);
  void Send(const std::string& keys);
  // Closes our side of the line: the program sees a hang-up.
  void HangUp();
  // Runs `peer` (argv[0] first) with its standard input and output joined
  // to the line through a socket pair, and shuttles bytes between the two
  // until the peer ends: a file-transfer program at the caller's end, kept
  // off the terminal itself so its own terminal calls cannot touch the
  // door's line. Returns the peer's exit status (-1 on a time-out).
  //
  // `cut_after` above 0 drops the line there: once that many bytes have
  // gone from the program to the peer, nothing more passes either way and
  // the peer gets SIGTERM (a receiver keeps what it has), as when the
  // caller's modem loses the carrier mid-transfer; the program's side is
  // left open for HangUp. `cut_to_program` does the same once that many
  // bytes have gone from the peer to the program (a sender cut part way);
  // the peer is killed there.
  int RelayWith(const std::vector<std::string>& peer, const std::string& cwd, int timeout_ms = 60000,
                size_t cut_after = 0, size_t cut_to_program = 0);
  // The bytes the last RelayWith carried from the program to the peer, and
  // from the peer to the program.
  size_t RelayedToPeer() const { return relayed_to_peer_; }
  size_t RelayedToProgram() const { return relayed_to_program_; }
  // Sends bytes from `next` (called for each chunk) for as long as the
  // program reads them, collecting its output meanwhile, until `text`
  // appears in what it says or the time-out passes. The milliseconds that
  // took, or -1 on the time-out or when the program ended first.
  int FloodUntil(const std::function<std::string()>& next, const std::string& text, int timeout_ms);
  // Waits for the program to end; kills it after the time-out (-1 then).
  int Wait(int timeout_ms = 20000);

  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }
  std::string PlainOutput() const;  // without escape sequences
  bool ModesRestored() const;       // the modes after equal those before

 private:
  void Pump(int timeout_ms);

  std::string program_;
  std::vector<std::string> args_;
  std::string cwd_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  size_t mark_ = 0;  // in the output without escape sequences
  size_t relayed_to_peer_ = 0;
  size_t relayed_to_program_ = 0;
  bool exited_ = false;
  int exit_code_ = -1;
  termios before_{};
  termios after_{};
  bool have_after_ = false;
};

// Removes ANSI escape sequences from a text.
std::string StripAnsi(const std::string& s);

}  // namespace telmor::test
