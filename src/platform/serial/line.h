// The serial line seam: what the protocol engines need of a line, a POSIX
// version over a pair of file descriptors (the caller's standard input and
// output, or the device named by TELMOR_COMn), an in-memory fake, and the
// buffered port the engines actually talk through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <termios.h>

namespace telmor::serial {

class Line {
 public:
  virtual ~Line() = default;
  // Waits up to timeout_ms (0: only what is there) for input and reads what
  // is there, up to cap bytes. Returns the count, 0 on time-out, kLineLost
  // once the carrier is gone (hang-up, end of input, I/O error).
  virtual int Read(uint8_t* buf, size_t cap, int timeout_ms) = 0;
  // Writes all bytes; false when the line is lost or stays blocked too long.
  virtual bool Write(const uint8_t* data, size_t n) = 0;
  // Waits until written bytes have left.
  virtual void Drain() = 0;
  virtual bool Carrier() = 0;
  // Bytes written but not yet taken by the far end, as far as the line can
  // tell (0 when it cannot).
  virtual size_t Queued() { return 0; }
  // Drops output written but not yet sent, where the line can (a terminal);
  // elsewhere nothing happens.
  virtual void DiscardOutput() {}

  // Called now and then (at most every 200 ms) while a read or a write
  // waits on the line, so that a status display keeps moving.
  void SetWaitHook(std::function<void()> f) { wait_hook_ = std::move(f); }
  void Waiting() {
    if (wait_hook_) wait_hook_();
  }

 private:
  std::function<void()> wait_hook_;
};

// How a wait on the line ended when it brought nothing. The line, the port
// and the ZMODEM reader each answer with a value of their own (a count, a
// byte, a header type, a subpacket end), never negative, or with one of
// these; StatusOf() in session.h names the transfer status each one means.
enum LineEnd : int {
  kLineLost = -1,       // the carrier is gone (hang-up, end of input, I/O error)
  kLineTimedOut = -2,   // nothing came in time
  kLineAborted = -3,    // the abort test asked to stop
  kLineCancelled = -4,  // the far end sent the standard cancel
  kLineGarbled = -5,    // bytes came, but no valid header or subpacket
};

// A line over file descriptors. A terminal is put in raw mode with software
// flow control off before the first protocol byte (a fresh pseudo-terminal
// echoes, eats 11h/13h and turns ^C into a signal) and restored on close.
// SIGHUP, EIO and end of input are carrier loss.
class PosixLine : public Line {
 public:
  PosixLine(int in_fd, int out_fd, bool owns_fds);
  ~PosixLine() override;
  PosixLine(const PosixLine&) = delete;
  PosixLine& operator=(const PosixLine&) = delete;

  int Read(uint8_t* buf, size_t cap, int timeout_ms) override;
  bool Write(const uint8_t* data, size_t n) override;
  void Drain() override;
  bool Carrier() override;
  // The output queue of a terminal or a socket (TIOCOUTQ); a pseudo-terminal
  // reports none.
  size_t Queued() override;
  // A terminal's output queue is flushed; on a pseudo-terminal that takes
  // back what the master's side has not read yet.
  void DiscardOutput() override;
  // RTS/CTS flow control where the line has modem lines; a line without
  // them (a pseudo-terminal, a socket) has nothing to switch.
  void UseHardwareFlow();
  // Drops DTR and RTS where the line has modem lines; otherwise closes our
  // side of the channel so the far end sees the hang-up.
  void HangUp();
  // Drains, gives the line back as it was found and closes what it owns
  // (a terminal it owns after lingering briefly).
  void Close();

  bool IsTerminal() const { return tty_; }
  int InFd() const { return in_; }
  int OutFd() const { return out_; }

 private:
  int in_;
  int out_;
  bool owns_;
  bool tty_ = false;
  bool lost_ = false;
  bool closed_ = false;
  termios saved_{};
  int saved_in_flags_ = -1;
  int saved_out_flags_ = -1;
};

// Port n: the device named by TELMOR_COMn (opened raw, speed left as it is),
// otherwise standard input and output. nullptr with `error` when the device
// cannot be opened or is no terminal.
std::unique_ptr<PosixLine> OpenSerialLine(int port, std::string* error);

// Two lines joined by a socket pair, for tests.
std::pair<std::unique_ptr<PosixLine>, std::unique_ptr<PosixLine>> SocketLinePair();

// An in-memory line for unit tests: input is fed by the test (or by a
// responder that sees every write); a read finding nothing sleeps on the
// clock seam for its time-out, so a FakeClock makes time-outs instant.
class MemoryLine : public Line {
 public:
  int Read(uint8_t* buf, size_t cap, int timeout_ms) override;
  bool Write(const uint8_t* data, size_t n) override;
  void Drain() override {}
  bool Carrier() override { return !lost_; }
  size_t Queued() override { return queued_; }
  // What queued() reports, as if the far end were slow to take our output.
  void SetQueued(size_t n) { queued_ = n; }
  // Hands over at most n bytes a read, as a line whose input comes in pieces.
  void SetReadChunk(size_t n) { read_chunk_ = n; }

  void Feed(const std::vector<uint8_t>& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void Feed(const std::string& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void Cut() { lost_ = true; }
  // Called with everything written; may feed() an answer.
  void OnWrite(std::function<void(MemoryLine&, const std::vector<uint8_t>&)> f) { responder_ = std::move(f); }
  const std::vector<uint8_t>& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  size_t PendingInput() const { return input_.size(); }

 private:
  std::deque<uint8_t> input_;
  std::vector<uint8_t> output_;
  bool lost_ = false;
  size_t queued_ = 0;
  size_t read_chunk_ = 0;  // 0: no limit
  std::function<void(MemoryLine&, const std::vector<uint8_t>&)> responder_;
};

// `TransferAbortCheck`: true stops the transfer (local Esc, carrier gone).
using AbortCheck = std::function<bool()>;

// The engines' view of a line: buffered input and output, the abort test
// polled while waiting, and byte counts.
class Port {
 public:
  Port(Line& line, AbortCheck abort) : line_(line), abort_(std::move(abort)) {}

  // One byte 0..255, or kLineTimedOut, kLineLost, kLineAborted. The abort test runs
  // before each wait on the line, at most every 200 ms while waiting.
  int Get(int timeout_ms) {
    if (in_pos_ < in_len_) return in_[in_pos_++];
    return fill(timeout_ms);
  }
  // Puts back the byte just read by get().
  void Unget() {
    if (in_pos_ > 0) --in_pos_;
  }
  // The bytes already buffered (no wait), and taking n of them.
  size_t Buffered(const uint8_t*& p) const {
    p = in_ + in_pos_;
    return in_len_ - in_pos_;
  }
  void Consume(size_t n) { in_pos_ += n; }
  // True when a byte can be read without waiting.
  bool Ready();
  // Discards input until the line has been quiet for quiet_ms, but never
  // more than max_bytes of it nor for longer than max_ms: a line that never
  // falls quiet (noise, a sender that never stops) cannot keep us here.
  // With `slowest_cps`, max_ms is stretched for a line slower than it was
  // said to be: to the time max_bytes take at the rate the bytes are seen
  // coming, but never beyond the time they take at slowest_cps.
  int Purge(int quiet_ms, size_t max_bytes, int max_ms, uint32_t slowest_cps = 0);

  void Put(uint8_t b) {
    out_.push_back(b);
    if (out_.size() >= kFlushAt) Flush();
  }
  void Put(const uint8_t* p, size_t n) {
    out_.insert(out_.end(), p, p + n);
    if (out_.size() >= kFlushAt) Flush();
  }
  void Put(const std::string& s) { Put(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  bool Flush();
  void Drain() { Flush(); line_.Drain(); }
  // Output not yet taken by the far end: ours still buffered and the line's.
  size_t Queued() { return out_.size() + line_.Queued(); }
  size_t BufferedOut() const { return out_.size(); }
  // Drops our buffered output and what the line lets us take back.
  void DiscardOutput() {
    out_.clear();
    line_.DiscardOutput();
  }
  // The eight CAN bytes of the standard cancel, then backspaces over them.
  void SendCancel();

  // Polls the abort test now; remembers the answer.
  bool Aborted();
  bool Lost() const { return lost_; }
  // Why the last operation failed: kLineLost, kLineAborted or kLineTimedOut.
  LineEnd Failure() const { return lost_ ? kLineLost : abort_seen_ ? kLineAborted : kLineTimedOut; }
  uint64_t BytesOut() const { return bytes_out_; }
  uint64_t BytesIn() const { return bytes_in_; }
  Line& GetLine() { return line_; }

 private:
  static constexpr size_t kFlushAt = 8192;
  int fill(int timeout_ms);

  Line& line_;
  AbortCheck abort_;
  uint8_t in_[65536];
  size_t in_pos_ = 0, in_len_ = 0;
  std::vector<uint8_t> out_;
  bool lost_ = false;
  bool abort_seen_ = false;
  uint64_t bytes_out_ = 0, bytes_in_ = 0;
};

}  // namespace telmor::serial
