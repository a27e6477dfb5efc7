// Joins our engine to a real lrzsz program: lrzsz runs as a child on one
// end of a socket pair; our end is the other socket, or the slave of a
// pseudo-terminal whose master a relay joins to the socket. lrzsz never
// sits on the master itself: its own terminal calls there would change our
// line and hide a missing raw mode. The relay can also damage the line:
// flip a byte every so many, stall once, limit the rate, cut it.
// Header-only so the throughput benchmark shares it.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/line.h"

extern char** environ;

namespace telmor::test {

struct RelayFaults {
  uint64_t flip_every = 0;     // flip one bit of every n-th byte, each direction
  uint64_t stall_at = 0;       // after this many bytes toward us... stall once
  int stall_ms = 0;
  uint64_t cut_after = 0;      // close both sides after this many bytes in all
  uint32_t bytes_per_second = 0;
};

// Copies between two descriptors until either side ends; counts bytes.
class Relay {
 public:
  Relay(int a, int b, RelayFaults f) : a_(a), b_(b), f_(f) {
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t a_to_b() const { return ab_; }
  uint64_t b_to_a() const { return ba_; }
  bool was_cut() const { return cut_; }

 private:
  void run() {
    uint8_t buf[16384];
    bool stalled = false;
    auto start = std::chrono::steady_clock::now();
    uint64_t flip_ab = 0, flip_ba = 0;
    while (!done_) {
      pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int from = i == 0 ? a_ : b_, to = i == 0 ? b_ : a_;
        size_t cap = sizeof buf;
        if (f_.bytes_per_second) cap = f_.bytes_per_second / 20 > 0 ? f_.bytes_per_second / 20 : 1;
        ssize_t n = read(from, buf, cap);
        if (n <= 0) {
          // As a modem would, give the last bytes time to be read before
          // the hang-up: a pty slave loses unread input when its master goes.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          finish();
          return;
        }
        std::atomic<uint64_t>& count = i == 0 ? ab_ : ba_;
        uint64_t& flip_mark = i == 0 ? flip_ab : flip_ba;
        if (f_.flip_every) {
          for (ssize_t k = 0; k < n; ++k) {
            if (++flip_mark % f_.flip_every == 0) buf[k] ^= 0x08;
          }
        }
        if (f_.cut_after && ab_ + ba_ + static_cast<uint64_t>(n) >= f_.cut_after) {
          cut_ = true;
          finish();
          return;
        }
        write_all(to, buf, static_cast<size_t>(n));
        count += static_cast<uint64_t>(n);
        if (f_.stall_ms && !stalled && ab_ + ba_ >= f_.stall_at) {
          stalled = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(f_.stall_ms));
        }
        if (f_.bytes_per_second) {
          auto due = start + std::chrono::microseconds((ab_ + ba_) * 1000000 / f_.bytes_per_second);
          std::this_thread::sleep_until(due);
        }
      }
    }
  }
  static void write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd, p, n);
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd q{fd, POLLOUT, 0};
        poll(&q, 1, 50);
        continue;
      }
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void finish() {
    shutdown(a_, SHUT_RDWR);
    shutdown(b_, SHUT_RDWR);
    close(a_);
    close(b_);
    a_ = b_ = -1;
  }

  int a_, b_;
  RelayFaults f_;
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> ab_{0}, ba_{0};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

enum class LinkKind { kSocket, kPty, kRelayedSocket };

inline const char* link_name(LinkKind k) {
  return k == LinkKind::kSocket ? "socket" : k == LinkKind::kPty ? "pty" : "relay";
}

// Our end of the link and the descriptor lrzsz gets as stdin and stdout.
// With `channel`, our end of a pseudo-terminal is a descriptor the line does
// not own, as the caller's standard input and output are for the door; the
// link closes it after the line.
class Link {
 public:
  Link(LinkKind kind, RelayFaults faults = {}, bool channel = false) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    peer_fd_ = sv[1];
    if (kind == LinkKind::kSocket && !has_faults(faults)) {
      line_ = std::make_unique<serial::PosixLine>(sv[0], sv[0], true);
      return;
    }
    if (kind == LinkKind::kPty) {
      int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      grantpt(master);
      unlockpt(master);
      int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      relay_ = std::make_unique<Relay>(master, sv[0], faults);
      line_ = std::make_unique<serial::PosixLine>(slave, slave, !channel);
      if (channel) channel_fd_ = slave;
      return;
    }
    int us[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, us);
    relay_ = std::make_unique<Relay>(us[1], sv[0], faults);
    line_ = std::make_unique<serial::PosixLine>(us[0], us[0], true);
  }
  ~Link() {
    close_line();
    if (peer_fd_ >= 0) close(peer_fd_);
    relay_.reset();
  }
  serial::PosixLine& line() { return *line_; }
  int peer_fd() const { return peer_fd_; }
  // The child has its copy; ours goes so that its end of input is real.
  void release_peer() {
    if (peer_fd_ >= 0) close(peer_fd_);
    peer_fd_ = -1;
  }
  void close_line() {
    line_.reset();
    if (channel_fd_ >= 0) close(channel_fd_);
    channel_fd_ = -1;
  }
  Relay* relay() { return relay_.get(); }

 private:
  static bool has_faults(const RelayFaults& f) {
    return f.flip_every || f.stall_ms || f.cut_after || f.bytes_per_second;
  }
  std::unique_ptr<serial::PosixLine> line_;
  std::unique_ptr<Relay> relay_;
  int peer_fd_ = -1;
  int channel_fd_ = -1;
};

// An lrzsz program on fd (stdin and stdout), in dir, stderr to /dev/null.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& dir, int fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { wait(5000); }
  bool started() const { return pid_ > 0; }
  // The exit status, or -1 after killing it at the time-out. Looked at every
  // millisecond, so that the throughput benchmark's times end when it ends.
  int wait(int timeout_ms) {
    if (pid_ <= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = -1;
        return status_;
      }
      usleep(1000);
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

inline std::string random_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace telmor::test
