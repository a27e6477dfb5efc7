#include "platform/serial/line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/signals.h"

namespace telmor::serial {
namespace {

int set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

constexpr int kWriteStallMs = 60000;  // a line that takes nothing for a minute is gone

}  // namespace

PosixLine::PosixLine(int in_fd, int out_fd, bool owns_fds) : in_(in_fd), out_(out_fd), owns_(owns_fds) {
  // SIGHUP on the line's terminal is carrier loss; the door's one handler
  // only sets the flag that reads and writes look at. A write to a socket
  // whose peer has gone must fail with EPIPE rather than kill the door.
  WatchHangUp();
  if (isatty(in_) && tcgetattr(in_, &saved_) == 0) {
    tty_ = true;
    termios raw = saved_;
    cfmakeraw(&raw);  // keeps the line speed as the host set it
    raw.c_iflag &= ~(IXON | IXOFF | IXANY);
    raw.c_cflag |= CREAD | CLOCAL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_, TCSANOW, &raw);
  }
  // Non-blocking descriptors let every wait be a bounded poll; the flags are
  // put back on close because the caller's channel is shared with the host.
  saved_in_flags_ = set_nonblocking(in_);
  if (out_ != in_) saved_out_flags_ = set_nonblocking(out_);
}

PosixLine::~PosixLine() { Close(); }

void PosixLine::Close() {
  if (closed_) return;
  closed_ = true;
  if (!lost_) {
    Drain();
    // No tcflush here: on a pseudo-terminal it discards output the far end
    // has not read yet, the last acknowledgement among it. A terminal we
    // close ourselves lingers instead, for a far end still reading; the
    // caller's channel stays open, so giving it its modes back loses
    // nothing already written and needs no wait.
    if (tty_ && owns_) telmor::SleepMs(100);
  }
  if (tty_) tcsetattr(in_, TCSADRAIN, &saved_);
  if (saved_in_flags_ >= 0) fcntl(in_, F_SETFL, saved_in_flags_);
  if (out_ != in_ && saved_out_flags_ >= 0) fcntl(out_, F_SETFL, saved_out_flags_);
  if (owns_) {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0 && out_ != in_) ::close(out_);
    in_ = out_ = -1;
  }
}

int PosixLine::Read(uint8_t* buf, size_t cap, int timeout_ms) {
  if (lost_ || in_ < 0) return kLineLost;
  int64_t deadline = telmor::CurrentClock().MonotonicMs() + timeout_ms;
  for (;;) {
    if (HangUpSignalled()) {
      lost_ = true;
      return kLineLost;
    }
    ssize_t n = ::read(in_, buf, cap);
    if (n > 0) return static_cast<int>(n);
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      lost_ = true;  // end of input, EIO after a hang-up, a reset socket
      return kLineLost;
    }
    int64_t left = deadline - telmor::CurrentClock().MonotonicMs();
    if (left <= 0) return 0;
    pollfd p{in_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r == 0) return 0;
    // POLLHUP with nothing to read is found by the read above on the next
    // round (it returns 0 or EIO).
  }
}

bool PosixLine::Write(const uint8_t* data, size_t n) {
  if (lost_ || out_ < 0) return false;
  int64_t stall_since = telmor::CurrentClock().MonotonicMs();
  while (n > 0) {
    if (HangUpSignalled()) {
      lost_ = true;
      return false;
    }
    ssize_t w = ::write(out_, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
      stall_since = telmor::CurrentClock().MonotonicMs();
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      lost_ = true;
      return false;
    }
    if (telmor::CurrentClock().MonotonicMs() - stall_since > kWriteStallMs) return false;
    Waiting();
    pollfd p{out_, POLLOUT, 0};
    poll(&p, 1, 200);
    if (p.revents & (POLLERR | POLLHUP)) {
      lost_ = true;
      return false;
    }
  }
  return true;
}

void PosixLine::Drain() {
  if (tty_ && out_ >= 0 && !lost_) tcdrain(out_);
}

size_t PosixLine::Queued() {
  int n = 0;
  if (lost_ || out_ < 0 || ioctl(out_, TIOCOUTQ, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

void PosixLine::DiscardOutput() {
  if (tty_ && out_ >= 0 && !lost_) tcflush(out_, TCOFLUSH);
}

void PosixLine::UseHardwareFlow() {
  int bits = 0;
  termios t{};
  if (in_ < 0 || ioctl(in_, TIOCMGET, &bits) != 0 || tcgetattr(in_, &t) != 0) return;
  t.c_cflag |= CRTSCTS;
  tcsetattr(in_, TCSANOW, &t);
}

bool PosixLine::Carrier() {
  if (HangUpSignalled()) lost_ = true;
  if (lost_ || in_ < 0) return false;
  int status = 0;
  if (ioctl(in_, TIOCMGET, &status) == 0) return (status & TIOCM_CD) != 0;
  return true;  // no modem lines: carrier is lost only by hang-up or end of input
}

void PosixLine::HangUp() {
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (in_ >= 0 && ioctl(in_, TIOCMBIC, &bits) == 0) return;
  if (out_ >= 0) shutdown(out_, SHUT_RDWR);
  if (owns_) {
    Close();
  } else if (out_ >= 0) {
    // The caller's channel: giving up our copies is the hang-up the far end
    // sees. /dev/null takes the descriptors over in the same step: the next
    // file the door opened would otherwise get one of them, and console
    // text meant for the caller would land in it.
    closed_ = true;
    if (tty_) tcsetattr(in_, TCSADRAIN, &saved_);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int fds[2] = {in_, out_};
    for (int i = 0; i < (in_ == out_ ? 1 : 2); ++i) {
      if (null < 0) ::close(fds[i]);
      else if (null != fds[i]) dup2(null, fds[i]);
    }
    if (null >= 0 && null != in_ && null != out_) ::close(null);
    in_ = out_ = -1;
    lost_ = true;
  }
}

std::unique_ptr<PosixLine> OpenSerialLine(int port, std::string* error) {
  std::string var = "TELMOR_COM" + std::to_string(port);
  const char* dev = std::getenv(var.c_str());
  if (dev && *dev) {
    int fd = ::open(dev, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = std::string(dev) + ": " + std::strerror(errno);
      return nullptr;
    }
    // Only a terminal is a port: a plain file named by mistake would take
    // the protocol's bytes over its contents, and /dev/null would look
    // like a caller gone at once.
    if (!isatty(fd)) {
      ::close(fd);
      if (error) *error = std::string(dev) + ": not a serial device";
      return nullptr;
    }
    return std::make_unique<PosixLine>(fd, fd, true);
  }
  return std::make_unique<PosixLine>(0, 1, false);
}

std::pair<std::unique_ptr<PosixLine>, std::unique_ptr<PosixLine>> SocketLinePair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
  return {std::make_unique<PosixLine>(sv[0], sv[0], true), std::make_unique<PosixLine>(sv[1], sv[1], true)};
}

// ---- MemoryLine

int MemoryLine::Read(uint8_t* buf, size_t cap, int timeout_ms) {
  if (input_.empty()) {
    if (lost_) return kLineLost;
    if (timeout_ms > 0) telmor::CurrentClock().SleepMs(timeout_ms);
    if (input_.empty()) return lost_ ? kLineLost : 0;
  }
  if (read_chunk_ > 0 && read_chunk_ < cap) cap = read_chunk_;
  size_t n = 0;
  while (n < cap && !input_.empty()) {
    buf[n++] = input_.front();
    input_.pop_front();
  }
  return static_cast<int>(n);
}

bool MemoryLine::Write(const uint8_t* data, size_t n) {
  if (lost_) return false;
  std::vector<uint8_t> chunk(data, data + n);
  output_.insert(output_.end(), chunk.begin(), chunk.end());
  if (responder_) responder_(*this, chunk);
  return true;
}

// ---- Port

int Port::fill(int timeout_ms) {
  if (lost_) return kLineLost;
  Flush();
  int64_t deadline = telmor::CurrentClock().MonotonicMs() + timeout_ms;
  for (;;) {
    if (Aborted()) return kLineAborted;
    int64_t left = deadline - telmor::CurrentClock().MonotonicMs();
    int slice = left < 0 ? 0 : left > 200 ? 200 : static_cast<int>(left);
    int n = line_.Read(in_, sizeof in_, slice);
    if (n == kLineLost) {
      lost_ = true;
      return kLineLost;
    }
    if (n > 0) {
      bytes_in_ += static_cast<uint64_t>(n);
      in_len_ = static_cast<size_t>(n);
      in_pos_ = 1;
      return in_[0];
    }
    if (telmor::CurrentClock().MonotonicMs() >= deadline) return kLineTimedOut;
    line_.Waiting();
  }
}

bool Port::Ready() {
  if (in_pos_ < in_len_) return true;
  if (lost_) return false;
  int n = line_.Read(in_, sizeof in_, 0);
  if (n == kLineLost) {
    lost_ = true;
    return false;
  }
  if (n <= 0) return false;
  bytes_in_ += static_cast<uint64_t>(n);
  in_len_ = static_cast<size_t>(n);
  in_pos_ = 0;
  return true;
}

int Port::Purge(int quiet_ms, size_t max_bytes, int max_ms, uint32_t slowest_cps) {
  size_t dropped = in_len_ - in_pos_;
  in_pos_ = in_len_ = 0;
  const int64_t start = telmor::CurrentClock().MonotonicMs();
  const int64_t ceiling = slowest_cps ? static_cast<int64_t>(max_bytes) * 1000 / slowest_cps : max_ms;
  int64_t limit = max_ms;
  while (dropped < max_bytes) {
    const int64_t elapsed = telmor::CurrentClock().MonotonicMs() - start;
    if (elapsed >= limit) {
      // Still coming: at the rate seen, max_bytes need this long in all.
      if (dropped == 0 || elapsed <= 0) break;
      int64_t at_rate = static_cast<int64_t>(max_bytes) * elapsed / static_cast<int64_t>(dropped);
      if (at_rate > ceiling) at_rate = ceiling;
      if (at_rate <= elapsed) break;
      limit = at_rate;
    }
    int c = Get(quiet_ms);
    if (c == kLineTimedOut) return 0;
    if (c < 0) return c;
    dropped += in_len_ - in_pos_ + 1;
    in_pos_ = in_len_ = 0;
  }
  return 0;
}

bool Port::Flush() {
  if (out_.empty()) return !lost_;
  if (lost_) {
    out_.clear();
    return false;
  }
  bool ok = line_.Write(out_.data(), out_.size());
  bytes_out_ += out_.size();
  out_.clear();
  if (!ok && !line_.Carrier()) lost_ = true;
  return ok;
}

void Port::SendCancel() {
  static const uint8_t kCancel[] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
                                    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
  Put(kCancel, sizeof kCancel);
  Drain();
}

bool Port::Aborted() {
  if (abort_seen_) return true;
  if (abort_ && abort_()) abort_seen_ = true;
  return abort_seen_;
}

}  // namespace telmor::serial
