/*
 * Starts a program on a pseudo-terminal and plays the caller at the master end. Start comes before
 * the other calls; Pump gathers the output, and WaitFor and FloodUntil search its stripped text
 * from a mark that moves past a match. RelayWith lends the line to a peer process for a while. The
 * program's exit is collected once and remembered, since a second waitpid for it would fail.
 */
#include "support/pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

namespace telmor::test {
namespace {

int64_t now_ms() {
  // The steady clock keeps time-outs right when the system time is changed.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string BinPath(const std::string& program) { return std::string(TELMOR_BIN_DIR) + "/" + program; }

std::string StripAnsi(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Skips from the escape and bracket to the final byte between @ and ~, so ESC[1;31mHi gives
    // Hi. A sequence cut off at the end of the text is dropped too; callers strip the whole output
    // again once the rest has come. An escape without a bracket stays in the text.
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

PtyProgram::PtyProgram(std::string program, std::vector<std::string> args, std::string cwd,
                       std::map<std::string, std::string> env)
    : program_(std::move(program)), args_(std::move(args)), cwd_(std::move(cwd)), env_(std::move(env)) {}

PtyProgram::~PtyProgram() {
  // The test on the process id matters: kill with -1, its value before Start, would signal every
  // process it may.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::Start() {
  termios t{};
  cfmakeraw(&t);
  // A cooked terminal as a login session leaves it: echo, line editing, signals.
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cflag = CS8 | CREAD | B38400;
  t.c_cc[VINTR] = 3;
  t.c_cc[VEOF] = 4;
  t.c_cc[VMIN] = 1;
  winsize ws{25, 80, 0, 0};
  pid_ = forkpty(&master_, nullptr, &t, &ws);
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // The child leaves by _exit, so it does not run the test's exit handlers or flush its copied
    // buffers. Code 126 means the directory could not be entered, 127 that the program could not
    // be run.
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) _exit(126);
    // The program sees PATH, TERM and the given variables, nothing of the test's own environment;
    // a given PATH or TERM replaces the one set here.
    clearenv();
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    setenv("TERM", "xterm", 1);
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(program_.data());
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program_.c_str(), argv.data());
    _exit(127);
  }
  tcgetattr(master_, &before_);
  // Without blocking, Pump can read until nothing is left, and Send learns from EAGAIN that the
  // line is full.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void PtyProgram::Pump(int timeout_ms) {
  if (master_ < 0) return;
  pollfd p{master_, POLLIN, 0};
  // The time-out covers only the wait for the first bytes; what is there is then read without
  // waiting, until an error or end of file stops the loop.
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<size_t>(n));
      continue;
    }
    break;
  }
}

bool PtyProgram::WaitFor(const std::string& text, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    // The mark counts stripped characters, so the text is stripped afresh and cut there. The min
    // keeps substr from throwing when the mark lies past the end.
    std::string plain = StripAnsi(output_).substr(std::min(mark_, StripAnsi(output_).size()));
    size_t at = plain.find(text);
    if (at != std::string::npos) {
      // The position counts from the mark: mark 10, a match at 5 and a text of 3 characters give
      // 18.
      mark_ += at + text.size();
      return true;
    }
    if (now_ms() >= deadline) return false;
    if (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A program ended by a signal gets 128 plus its number, so SIGKILL (9) gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (tcgetattr(master_, &after_) == 0) have_after_ = true;
        // Its last output may still be in the terminal, so it is fetched and searched in another
        // round.
        Pump(50);
        continue;
      }
    } else {
      Pump(0);
      std::string all = StripAnsi(output_);
      return all.find(text, std::min(mark_, all.size())) != std::string::npos;
    }
    Pump(50);
  }
}

void PtyProgram::Send(const std::string& keys) {
  if (master_ < 0) return;
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    // The terminal's input is full until the program reads; wait a millisecond and offer the rest
    // again.
    if (n < 0 && errno == EAGAIN) {
      usleep(1000);
      continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void PtyProgram::HangUp() {
  if (master_ >= 0) {
    // Output still waiting in the terminal is lost once the master is closed, so it is collected
    // first.
    Pump(0);
    close(master_);
    master_ = -1;
  }
}

int PtyProgram::RelayWith(const std::vector<std::string>& peer, const std::string& cwd,
                          int timeout_ms, size_t cut_after, size_t cut_to_program) {
  relayed_to_peer_ = 0;
  relayed_to_program_ = 0;
  if (master_ < 0 || peer.empty()) return -1;
  int sv[2];
  // Close-on-exec keeps the pair's own descriptors out of the peer; the copies made by dup2 do not
  // carry the flag and stay open as its input and output.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> owned = peer;
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(sv[1]);
  int sock = sv[0];
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
  int64_t deadline = now_ms() + timeout_ms;
  int status = -1;
  bool peer_done = false;
  std::string to_peer, to_door;
  int64_t linger_until = 0;
  for (;;) {
    if (!peer_done) {
      int st = 0;
      if (waitpid(child, &st, WNOHANG) == child) {
        peer_done = true;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        linger_until = now_ms() + 300;  // the last bytes still on their way
      }
    }
    // The loop also stays until the program has taken everything the peer sent.
    if (peer_done && now_ms() >= linger_until && to_door.empty()) break;
    if (now_ms() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      status = -1;
      break;
    }
    // Room to write is asked for only when bytes are waiting; otherwise poll would return at once
    // and the loop would spin.
    pollfd p[2] = {{master_, static_cast<short>(POLLIN | (to_door.empty() ? 0 : POLLOUT)), 0},
                   {sock, static_cast<short>(POLLIN | (to_peer.empty() ? 0 : POLLOUT)), 0}};
    poll(p, 2, 20);
    char buf[16384];
    ssize_t n;
    if (p[0].revents & POLLIN)
      while ((n = read(master_, buf, sizeof buf)) > 0) to_peer.append(buf, static_cast<size_t>(n));
    if (p[1].revents & POLLIN)
      while ((n = read(sock, buf, sizeof buf)) > 0) to_door.append(buf, static_cast<size_t>(n));
    if (cut_after > 0 && !peer_done && relayed_to_peer_ >= cut_after) {
      // The line drops: what is on the wire still reaches the peer (it has
      // read all the socket holds), then it stops as a receiver does when
      // its carrier goes, and nothing more passes.
      for (int i = 0; i < 200; ++i) {
        // Up to 200 rounds of 10 ms, so about two seconds. The peer's answers are read and thrown
        // away, so that it does not block on a full socket.
        int unread = 0;
        if (ioctl(sock, SIOCOUTQ, &unread) != 0 || unread == 0) break;
        while (read(sock, buf, sizeof buf) > 0) {
        }
        usleep(10000);
      }
      // Time for the peer to deal with the bytes it has just read, before the signal.
      usleep(200000);
      kill(child, SIGTERM);
      int st = 0;
      waitpid(child, &st, 0);
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (!to_peer.empty() && !peer_done) {
      size_t want = to_peer.size();
      // With a cut at 1000, 900 bytes gone and 300 waiting, only 100 are sent, so the count stops
      // exactly at the cut. The check above has already left the loop at the limit, so the
      // subtraction cannot wrap.
      if (cut_after > 0) want = std::min(want, cut_after - relayed_to_peer_);
      n = send(sock, to_peer.data(), want, MSG_NOSIGNAL);  // a peer that has gone is no signal
      if (n > 0) {
        to_peer.erase(0, static_cast<size_t>(n));
        relayed_to_peer_ += static_cast<size_t>(n);
      }
    } else if (peer_done) {
      output_ += to_peer;  // what the door says after the transfer
      to_peer.clear();
    }
    if (!to_door.empty()) {
      size_t want = to_door.size();
      if (cut_to_program > 0) want = std::min(want, cut_to_program - relayed_to_program_);
      n = write(master_, to_door.data(), want);
      if (n > 0) {
        to_door.erase(0, static_cast<size_t>(n));
        relayed_to_program_ += static_cast<size_t>(n);
      }
    }
    if (cut_to_program > 0 && !peer_done && relayed_to_program_ >= cut_to_program) {
      // The sender's line drops: nothing more of it reaches the program.
      kill(child, SIGKILL);
      int st = 0;
      waitpid(child, &st, 0);
      status = 128 + SIGKILL;
      break;
    }
  }
  close(sock);
  return status;
}

int PtyProgram::FloodUntil(const std::function<std::string()>& next, const std::string& text,
                           int timeout_ms) {
  if (master_ < 0) return -1;
  const int64_t start = now_ms();
  std::string pending;
  for (;;) {
    const std::string plain = StripAnsi(output_);
    // Searched in the whole text from the mark on, so the position is absolute and the mark is set
    // to it, not moved by it as in WaitFor.
    const size_t at = plain.find(text, std::min(mark_, plain.size()));
    if (at != std::string::npos) {
      mark_ = at + text.size();
      return static_cast<int>(now_ms() - start);
    }
    if (now_ms() - start >= timeout_ms) return -1;
    int status = 0;
    if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      Pump(0);
      return -1;
    }
    // A write may take only part of a chunk; the rest is kept, and a new one is asked for only
    // when it has gone.
    if (pending.empty()) pending = next();
    pollfd p{master_, static_cast<short>(POLLIN | POLLOUT), 0};
    poll(&p, 1, 10);
    if (p.revents & POLLIN) Pump(0);
    if (p.revents & POLLOUT) {
      ssize_t n = write(master_, pending.data(), pending.size());
      if (n > 0) pending.erase(0, static_cast<size_t>(n));
    }
  }
}

int PtyProgram::Wait(int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  while (!exited_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (master_ >= 0 && tcgetattr(master_, &after_) == 0) have_after_ = true;
      break;
    }
    if (now_ms() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      exit_code_ = -1;
      break;
    }
    // Reading on while waiting matters: a program that fills the terminal with output would block
    // in its write and not reach its end.
    Pump(20);
  }
  Pump(0);
  return exit_code_;
}

std::string PtyProgram::PlainOutput() const { return StripAnsi(output_); }

bool PtyProgram::ModesRestored() const {
  // Without modes read at the program's exit, as after a HangUp or a kill on time-out, the answer
  // is false.
  if (!have_after_) return false;
  return before_.c_iflag == after_.c_iflag && before_.c_oflag == after_.c_oflag &&
         before_.c_lflag == after_.c_lflag && before_.c_cflag == after_.c_cflag &&
         std::memcmp(before_.c_cc, after_.c_cc, sizeof before_.c_cc) == 0;
}

}  // namespace telmor::test
