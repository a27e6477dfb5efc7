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
  uint32_t bytes_per_second = 0;  // each way
  // A noisy line: the sender's stream (a to b, or b to a when
  // `sender_is_b`) gets FFh XORed into every n-th byte, and/or
  // `insert_count` random bytes put in after every n bytes.
  uint64_t xor_every = 0;
  uint64_t insert_every = 0;
  size_t insert_count = 16;
  bool sender_is_b = false;
  uint64_t damage_from = 0;  // the sender's first bytes pass clean
  // FFh XORed into the first byte of every n-th burst the sender writes
  // after a pause of 20 ms or more: the start of a block for a sender that
  // waits for each answer, so the whole block behind it must drain.
  uint64_t burst_start_every = 0;
  // Bytes the relay holds each way when the far side is slow to take them
  // (a modem's buffers); 0 holds one read.
  size_t hold = 0;
  bool capture = false;  // keep what went from a to b, for captured()
};

// Copies between two descriptors until either side ends; counts the bytes
// delivered each way. Each way has its own queue of up to `hold` bytes, so a
// slow side never holds up the other.
class Relay {
 public:
  Relay(int a, int b, RelayFaults f) : a_(a), b_(b), f_(f) {
    fcntl(a_, F_SETFL, fcntl(a_, F_GETFL) | O_NONBLOCK);
    fcntl(b_, F_SETFL, fcntl(b_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t AToB() const { return ab_; }
  uint64_t BToA() const { return ba_; }
  bool WasCut() const { return cut_; }
  // The bytes delivered from a to b (with `capture`); read after stop().
  const std::string& Captured() const { return captured_; }

 private:
  struct Way {
    int from, to;
    std::vector<uint8_t> queue;
    size_t head = 0;  // bytes of the queue already written
    uint64_t read = 0;  // bytes taken from `from`, for the faults
    std::atomic<uint64_t>* delivered;
    bool damaged = false;
    uint64_t bursts = 0;  // reads after a pause
    std::chrono::steady_clock::time_point last_read{};
    uint32_t noise = 0x9E3779B9u;
    size_t Pending() const { return queue.size() - head; }
  };

  static constexpr size_t kRead = 16384;

  void take(Way& w, const uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      uint8_t c = p[k];
      ++w.read;
      const bool noisy = w.damaged && w.read > f_.damage_from;
      if (f_.flip_every && w.read % f_.flip_every == 0) c ^= 0x08;
      if (noisy && f_.xor_every && w.read % f_.xor_every == 0) c ^= 0xFF;
      w.queue.push_back(c);
      if (noisy && f_.insert_every && w.read % f_.insert_every == 0) {
        for (size_t i = 0; i < f_.insert_count; ++i) {
          w.noise ^= w.noise << 13;
          w.noise ^= w.noise >> 17;
          w.noise ^= w.noise << 5;
          w.queue.push_back(static_cast<uint8_t>(w.noise >> 24));
        }
      }
    }
  }

  // Bytes the way may write now: all of them, or what the rate allows.
  size_t allowance(const Way& w, std::chrono::steady_clock::time_point start) const {
    if (!f_.bytes_per_second) return w.Pending();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    uint64_t due = static_cast<uint64_t>(us) * f_.bytes_per_second / 1000000;
    uint64_t sent = w.delivered->load();
    size_t room = due > sent ? static_cast<size_t>(due - sent) : 0;
    return room < w.Pending() ? room : w.Pending();
  }

  void run() {
    Way ways[2] = {{a_, b_, {}, 0, 0, &ab_, !f_.sender_is_b},
                   {b_, a_, {}, 0, 0, &ba_, f_.sender_is_b}};
    const size_t hold = f_.hold ? f_.hold : kRead;
    bool stalled = false;
    bool ended = false;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point end_at{};
    uint8_t buf[kRead];
    while (!done_) {
      pollfd p[4];
      int n = 0;
      int idx[4];
      for (int i = 0; i < 2; ++i) {
        Way& w = ways[i];
        if (!ended && w.queue.size() - w.head < hold) {
          p[n] = {w.from, POLLIN, 0};
          idx[n++] = i;
        }
        if (w.Pending() > 0 && allowance(w, start) > 0) {
          p[n] = {w.to, POLLOUT, 0};
          idx[n++] = 2 + i;
        }
      }
      int wait = f_.bytes_per_second ? 5 : 50;
      if (poll(p, static_cast<nfds_t>(n), wait) < 0) continue;
      for (int k = 0; k < n; ++k) {
        if (!p[k].revents) continue;
        Way& w = ways[idx[k] % 2];
        if (idx[k] < 2) {
          size_t room = hold - w.Pending();
          ssize_t got = read(w.from, buf, room < kRead ? room : kRead);
          if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          if (got <= 0) {
            // As a modem would, deliver what it holds and give the last
            // bytes time to be read before the hang-up: a pty slave loses
            // unread input when its master goes.
            ended = true;
            end_at = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            continue;
          }
          if (f_.cut_after && ab_ + ba_ + ways[0].Pending() + ways[1].Pending() + static_cast<uint64_t>(got) >=
                                  f_.cut_after) {
            cut_ = true;
            finish();
            return;
          }
          if (w.head > 0 && w.head == w.queue.size()) {
            w.queue.clear();
            w.head = 0;
          }
          const auto now = std::chrono::steady_clock::now();
          const bool burst = now - w.last_read >= std::chrono::milliseconds(20);
          w.last_read = now;
          if (burst && w.damaged && f_.burst_start_every && w.read >= f_.damage_from &&
              ++w.bursts % f_.burst_start_every == 0)
            buf[0] ^= 0xFF;
          take(w, buf, static_cast<size_t>(got));
        } else {
          size_t m = allowance(w, start);
          if (f_.bytes_per_second && m > f_.bytes_per_second / 20 + 1) m = f_.bytes_per_second / 20 + 1;
          ssize_t put = write(w.to, w.queue.data() + w.head, m);
          if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          if (put <= 0) {
            ended = true;
            end_at = std::chrono::steady_clock::now();
            continue;
          }
          if (f_.capture && &w == &ways[0])
            captured_.append(reinterpret_cast<const char*>(w.queue.data() + w.head), static_cast<size_t>(put));
          w.head += static_cast<size_t>(put);
          *w.delivered += static_cast<uint64_t>(put);
          if (w.head == w.queue.size()) {
            w.queue.clear();
            w.head = 0;
          } else if (w.head > (1u << 20)) {
            w.queue.erase(w.queue.begin(), w.queue.begin() + static_cast<std::ptrdiff_t>(w.head));
            w.head = 0;
          }
          if (f_.stall_ms && !stalled && ab_ + ba_ >= f_.stall_at) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(f_.stall_ms));
          }
        }
      }
      if (ended && (std::chrono::steady_clock::now() >= end_at || (ways[0].Pending() == 0 && ways[1].Pending() == 0))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finish();
        return;
      }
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
  std::string captured_;
  std::thread thread_;
};

enum class LinkKind { kSocket, kPty, kRelayedSocket };

inline const char* LinkName(LinkKind k) {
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
    CloseLine();
    if (peer_fd_ >= 0) close(peer_fd_);
    relay_.reset();
  }
  serial::PosixLine& line() { return *line_; }
  int PeerFd() const { return peer_fd_; }
  // The child has its copy; ours goes so that its end of input is real.
  void ReleasePeer() {
    if (peer_fd_ >= 0) close(peer_fd_);
    peer_fd_ = -1;
  }
  void CloseLine() {
    line_.reset();
    if (channel_fd_ >= 0) close(channel_fd_);
    channel_fd_ = -1;
  }
  Relay* GetRelay() { return relay_.get(); }

 private:
  static bool has_faults(const RelayFaults& f) {
    return f.flip_every || f.stall_ms || f.cut_after || f.bytes_per_second || f.xor_every || f.insert_every ||
           f.burst_start_every || f.hold;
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
  ~Child() { Wait(5000); }
  bool Started() const { return pid_ > 0; }
  // The exit status, or -1 after killing it at the time-out. Looked at every
  // millisecond, so that the throughput benchmark's times end when it ends.
  int Wait(int timeout_ms) {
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

inline std::string RandomBytes(size_t n, uint32_t seed) {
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
