// What the ZMODEM sender and receiver share: headers and subpackets put on
// the port, headers read from it, and how long an answer may take.
//
// An answer cannot come before the far end has read what we wrote. The
// line's own buffers, and a modem's beyond them, may hold many seconds of
// our output, and most lines cannot say how much (a pseudo-terminal reports
// nothing queued while the far side of its master holds 64 KiB). So the
// link keeps a model of the line: every byte written takes 1/cps seconds,
// one after the other; the line is "busy" until the last of them would be
// through. Answers that show where the receiver has got to pull the model
// back when the line is faster than the effective speed says.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/clock.h"
#include "platform/serial/zmodem.h"

namespace telmor::serial {

class ZLink {
 public:
  static constexpr int kMaxTransitMs = 10 * 60 * 1000;

  explicit ZLink(Session& s) : s_(s), reader_(s) {}
  Session& GetSession() { return s_; }
  Port& GetPort() { return s_.GetPort(); }
  ZReader& Reader() { return reader_; }
  ZEscaper& Esc() { return esc_; }
  void SetCrc32(bool on) { crc32_ = on; }

  // A hex header, flushed at once.
  bool Hex(const ZHeader& h) {
    auto b = ZmodemHexHeader(h);
    GetPort().Put(b.data(), b.size());
    return Flush();
  }
  void Bin(const ZHeader& h) {
    out_.clear();
    ZmodemBinHeader(h, crc32_, esc_, out_);
    GetPort().Put(out_.data(), out_.size());
    paced();
  }
  // A subpacket; `file_end` is the file position after its data, which the
  // model remembers so that an answer naming it can correct the model.
  void Data(const uint8_t* p, size_t n, uint8_t end, uint32_t file_end) {
    out_.clear();
    ZmodemSubpacket(p, n, end, crc32_, esc_, out_);
    GetPort().Put(out_.data(), out_.size());
    paced();
    marks_.push_back({file_end, busy_until_us_ + pending_us() + shift_us_});
    if (marks_.size() > kMaxMarks) marks_.pop_front();
  }
  bool Flush() {
    bool ok = GetPort().Flush();
    paced();
    return ok;
  }
  int Header(int ms, ZHeader& h) { return reader_.Header(ms, h); }
  void Cancel() { GetPort().SendCancel(); }

  // Waits for the answer to what has been sent: `ms` once the line has
  // carried our output. The wait goes on while the line says its queue is
  // still shrinking, so a slow line is not taken for a lost frame.
  int Answer(int ms, ZHeader& h) {
    if (!Flush()) return GetPort().Lost() ? kLineLost : kLineTimedOut;
    size_t queued = GetPort().Queued();
    for (int rounds = 0;; ++rounds) {
      int t = reader_.Header(ms + BacklogMs(), h);
      if (t != kLineTimedOut) return t;
      size_t now = GetPort().Queued();
      if (now == 0 || now >= queued || rounds >= 10) return t;
      queued = now;
    }
  }
  // Milliseconds before the line will have carried what we wrote: the
  // model's, or the line's own queue at the effective speed when larger.
  int BacklogMs() {
    int64_t now = now_us();
    int64_t model = busy_until_us_ > now ? (busy_until_us_ - now) / 1000 : 0;
    int64_t told = TransitMs(GetPort().Queued());
    int64_t ms = model > told ? model : told;
    return ms > kMaxTransitMs ? kMaxTransitMs : static_cast<int>(ms);
  }
  int TransitMs(uint64_t n) const {
    uint64_t ms = n * 1000 / cps();
    return ms > kMaxTransitMs ? kMaxTransitMs : static_cast<int>(ms);
  }

  // The receiver has read the data up to file position `pos` (a ZACK, or a
  // ZRPOS found damage there): the subpacket that ended at or past it was
  // through by now, and the model moves back by what it took too long.
  void Reached(uint32_t pos) {
    confirmed_ = pos;
    while (!marks_.empty() && marks_.front().file_end < pos) marks_.pop_front();
    if (marks_.empty()) return;
    int64_t lag = marks_.front().through_at - shift_us_ - now_us();
    if (lag > 0) {
      busy_until_us_ -= lag;
      shift_us_ += lag;
    }
    marks_.pop_front();
  }
  // The file position the line has carried by now, as far as the model and
  // the receiver's answers tell.
  uint32_t Carried() const {
    int64_t now = now_us();
    uint32_t at = confirmed_;
    for (const Mark& m : marks_) {
      if (m.through_at - shift_us_ > now) break;
      if (m.file_end > at) at = m.file_end;
    }
    return at;
  }
  // The receiver has answered the last thing we sent: the line is empty.
  void HeardAll() {
    marks_.clear();
    busy_until_us_ = now_us();
    accounted_ = GetPort().BytesOut();
  }
  // What was written and not yet taken is of no use (the receiver has asked
  // for data again): our buffer is dropped, and the line's where it allows.
  // What has already left stays in the model.
  void DiscardOutput() {
    GetPort().DiscardOutput();
    marks_.clear();
  }
  // A new file, or the data again from `pos`: what the receiver has.
  void RestartAt(uint32_t pos) { confirmed_ = pos; }

 private:
  struct Mark {
    uint32_t file_end;
    int64_t through_at;  // when the model has the subpacket's last byte through (us, before shift_us_)
  };
  static constexpr size_t kMaxMarks = 4096;

  uint32_t cps() const { return s_.Settings().cps ? s_.Settings().cps : 960; }
  static int64_t now_us() { return CurrentClock().MonotonicMs() * 1000; }
  // Bytes buffered in the port but not yet written, in the model's time.
  int64_t pending_us() { return static_cast<int64_t>(GetPort().BufferedOut() * 1000000 / cps()); }
  // Counts the bytes written since the last look into the model.
  void paced() {
    uint64_t out = GetPort().BytesOut();
    if (out == accounted_) return;
    int64_t now = now_us();
    if (busy_until_us_ < now) busy_until_us_ = now;
    busy_until_us_ += static_cast<int64_t>((out - accounted_) * 1000000 / cps());
    accounted_ = out;
  }

  Session& s_;
  ZReader reader_;
  ZEscaper esc_;
  bool crc32_ = false;
  std::vector<uint8_t> out_;
  int64_t busy_until_us_ = 0;
  uint64_t accounted_ = 0;
  std::deque<Mark> marks_;
  int64_t shift_us_ = 0;    // how far answers have pulled the model back, in all
  uint32_t confirmed_ = 0;  // file position the receiver has shown it holds
};

}  // namespace telmor::serial
