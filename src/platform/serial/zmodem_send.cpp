// The ZMODEM sender: a file is offered (ZFILE), streamed (ZDATA and its
// subpackets, ZEOF) and the batch finished (ZFIN).
//
// On a clean line the data streams: subpackets of 1024 bytes (what lrzsz
// sends at every speed, and the most the standard allows) and a ZACK asked
// for only every 256 KiB. Once the receiver sends us back (ZRPOS), every
// byte in flight after the damage is thrown away, and the line's buffers
// may hold a great many of them. So from then on what is in flight is
// bounded: the receiver acknowledges each subpacket (ZCRCQ) and no more
// than a window is ever unacknowledged, starting from one subpacket. A
// position asked for again without progress halves the subpackets; a clean
// stretch doubles them back, then the window, up to 64 KiB. Output still
// queued when a ZRPOS comes is dropped where the line allows it.
//
// The sender gives up only when it makes no progress: the receiver asks for
// the same position too often in a row, or acknowledges nothing new for too
// long. A long file on a steadily noisy line still arrives.
#include <cstdio>
#include <cstring>

#include "platform/serial/crc.h"
#include "platform/serial/zmodem.h"
#include "platform/serial/zmodem_link.h"

namespace telmor::serial {
namespace {

constexpr uint32_t kSubpacket = 1024;
constexpr uint32_t kMinSubpacket = 128;
constexpr uint32_t kAckEveryClean = 256 * 1024;
constexpr uint32_t kWindowClean = 1024 * 1024;
constexpr uint32_t kWindowDamaged = 64 * 1024;  // the most a damaged line gets back
constexpr uint32_t kGrowAfter = 32 * 1024;      // acknowledged without damage
constexpr uint32_t kCheckEvery = 4 * 1024;      // back channel looked at this often while streaming
constexpr int kMaxTries = 10;                   // per header exchange
constexpr int kMaxSamePosition = 16;            // rewinds in a row without progress
constexpr int64_t kNoProgressMs = 3 * 60 * 1000;
constexpr int kMaxLateAnswers = 16;             // ZACKs and the like skipped in one wait
constexpr int kHeaderWaitMs = 10000;

std::vector<uint8_t> file_info(const std::string& name, const SourceFile& f, size_t files_left,
                               uint64_t bytes_left) {
  std::vector<uint8_t> info(name.begin(), name.end());
  info.push_back(0);
  char rest[96];
  std::snprintf(rest, sizeof rest, "%llu %llo %o 0 %zu %llu", static_cast<unsigned long long>(f.Size()),
                static_cast<unsigned long long>(f.Mtime() < 0 ? 0 : f.Mtime()), 0100000u | (f.Mode() & 0777),
                files_left, static_cast<unsigned long long>(bytes_left));
  info.insert(info.end(), rest, rest + std::strlen(rest));
  info.push_back(0);
  return info;
}

enum class FileEnd { kSent, kSkipped, kFailed };

class ZmodemSender {
 public:
  ZmodemSender(Session& s, const ZmodemSendOptions& o, ZmodemSendReport* report)
      : s_(s), l_(s), options_(o), report_(report) {}

  int run(const std::vector<std::string>& paths);

 private:
  // What an answer of the receiver means for the file being sent.
  enum class Verdict { kGoOn, kSkip, kFail };
  Verdict sort(int t);

  int start();
  FileEnd offer(SourceFile& f, const std::string& name, size_t files_left, uint64_t bytes_left, uint32_t& pos);
  FileEnd stream(SourceFile& f, uint32_t pos);
  void finish();

  void answer_crc(SourceFile& f, uint32_t n);
  int poll_back_channel(ZHeader& h);
  // The receiver lacks data from `at` on: false when that is one attempt
  // too many without progress.
  bool go_back(uint32_t at, uint32_t sent_to);
  void note_progress(uint32_t receiver_pos);
  FileEnd fail(int code) {
    code_ = code;
    return FileEnd::kFailed;
  }

  Session& s_;
  ZLink l_;
  const ZmodemSendOptions options_;
  ZmodemSendReport* report_;
  uint8_t rx_flags_ = 0;
  uint32_t rx_buffer_ = 0;  // 0: the receiver takes a full stream
  int code_ = kStatusOk;

  // Recovery state, kept across the files of a batch: the line stays noisy.
  uint32_t frame_ = kSubpacket;
  uint32_t window_ = 0;  // 0: clean streaming
  uint32_t clean_run_ = 0;
  // Progress of the current file as the receiver shows it.
  uint32_t best_ = 0;
  int64_t best_at_ = 0;
  int same_ = 0;
  uint32_t last_back_ = 0;
};

ZmodemSender::Verdict ZmodemSender::sort(int t) {
  switch (t) {
    case kLineLost:
    case kLineAborted:
    case kLineCancelled:
      code_ = StatusOf(t);
      return Verdict::kFail;
    case ZSKIP:
      return Verdict::kSkip;
    case ZABORT:
    case ZFERR:
    case ZCAN:
      code_ = kStatusCancelledRemote;
      return Verdict::kFail;
    default:
      return Verdict::kGoOn;  // the caller's step decides
  }
}

int ZmodemSender::start() {
  // ZRQINIT asks for ZRINIT. No "rz\r" in front of it: that starts a
  // receiver from a shell's command line, while the far end of the door's
  // line is the caller's terminal program, which starts on the ZRQINIT
  // itself; the string would only print "rz" on his screen and cost three
  // bytes of his line.
  l_.Hex(ZHeader::At(ZRQINIT, 0));
  for (int tries = 0;;) {
    ZHeader h;
    int t = l_.Answer(kHeaderWaitMs, h);
    if (t == ZRINIT) {
      rx_flags_ = h.Zf0();
      rx_buffer_ = static_cast<uint32_t>(h.p[0]) | (static_cast<uint32_t>(h.p[1]) << 8);
      l_.HeardAll();
      return kStatusOk;
    }
    if (t == ZCHALLENGE) {
      l_.Hex(ZHeader{ZACK, h.p});
      continue;
    }
    if (sort(t) == Verdict::kFail) return code_;
    if (++tries > kMaxTries) return kStatusTimedOut;
    l_.Hex(ZHeader::At(ZRQINIT, 0));
  }
}

// Answers a ZCRC request: the CRC-32 of the first n bytes (all when 0).
void ZmodemSender::answer_crc(SourceFile& f, uint32_t n) {
  uint64_t len = n == 0 || n > f.Size() ? f.Size() : n;
  uint32_t crc = kCrc32Start;
  std::vector<uint8_t> buf(65536);
  for (uint64_t pos = 0; pos < len;) {
    size_t want = static_cast<size_t>(len - pos < buf.size() ? len - pos : buf.size());
    long got = f.ReadAt(pos, buf.data(), want);
    if (got <= 0) break;
    crc = Crc32Run({buf.data(), static_cast<size_t>(got)}, crc);
    pos += static_cast<uint64_t>(got);
  }
  l_.Hex(ZHeader::At(ZCRC, ~crc));
}

FileEnd ZmodemSender::offer(SourceFile& f, const std::string& name, size_t files_left, uint64_t bytes_left,
                            uint32_t& pos) {
  auto info = file_info(name, f, files_left, bytes_left);
  // ZFILE until the receiver says where to start (or to skip).
  for (int tries = 0;; ++tries) {
    if (tries > kMaxTries) return fail(kStatusTimedOut);
    l_.Bin(ZHeader::Flags(ZFILE, ZCBIN));
    l_.Data(info.data(), info.size(), ZCRCW, 0);
    ZHeader h;
    int t;
    for (int late = 0;; ++late) {
      t = l_.Answer(kHeaderWaitMs, h);
      if (late >= kMaxLateAnswers && (t == ZCRC || t == ZACK)) break;
      if (t == ZCRC) {
        answer_crc(f, h.Position());
        continue;
      }
      if (t == ZACK) continue;
      // A ZRINIT the receiver repeated before it saw the ZFILE: if another
      // header follows at once it is the answer; otherwise send ZFILE again.
      if (t == ZRINIT) {
        ZHeader next;
        int u = l_.Header(500, next);
        if (u >= 0) {
          t = u;
          h = next;
        }
      }
      break;
    }
    if (t == ZRPOS) {
      l_.HeardAll();
      pos = h.Position() > f.Size() ? static_cast<uint32_t>(f.Size()) : h.Position();
      // The receiver holds the first `pos` bytes of a file of this name. If
      // they may belong to another file (or it holds more than this file
      // has), going on would splice the two.
      if (pos > 0 && (!options_.allow_resume || h.Position() > f.Size())) {
        if (report_) report_->refused_at = h.Position();
        return fail(kStatusResumeRefused);
      }
      if (report_) report_->resumed_from = pos;
      return FileEnd::kSent;
    }
    Verdict v = sort(t);
    if (v == Verdict::kSkip) return FileEnd::kSkipped;
    if (v == Verdict::kFail) return FileEnd::kFailed;
    // ZRINIT, ZNAK, damage or silence: the ZFILE again.
  }
}

// Reads what waits on the back channel while streaming, without waiting
// for more: a header (ZRPOS, ZACK, ZSKIP...) or the cancel; noise is dropped.
// kLineTimedOut when nothing of interest was there.
int ZmodemSender::poll_back_channel(ZHeader& h) {
  Port& port = s_.GetPort();
  // Noise is dropped up to a bound per look; the rest waits for the next.
  for (int noise = 0; noise < 65536 && port.Ready(); ++noise) {
    int c = port.Get(0);
    if (c < 0) return c;
    if ((c & 0x7F) == ZPAD || c == ZDLE) {
      port.Unget();
      return l_.Header(200, h);
    }
  }
  return kLineTimedOut;
}

void ZmodemSender::note_progress(uint32_t receiver_pos) {
  if (receiver_pos <= best_) return;
  best_ = receiver_pos;
  best_at_ = CurrentClock().MonotonicMs();
  same_ = 0;
}

bool ZmodemSender::go_back(uint32_t at, uint32_t sent_to) {
  l_.RestartAt(at);
  s_.BlockError();
  note_progress(at);
  // Damage seen: from here on a window of one subpacket, smaller ones when
  // the same place fails again.
  if (window_ != 0 && at <= last_back_ && frame_ > kMinSubpacket) frame_ /= 2;
  window_ = frame_;
  clean_run_ = 0;
  last_back_ = at;
  if (at < sent_to) l_.DiscardOutput();
  if (++same_ > kMaxSamePosition) {
    code_ = kStatusTooManyErrors;
    return false;
  }
  return true;
}

FileEnd ZmodemSender::stream(SourceFile& f, uint32_t pos) {
  Port& port = s_.GetPort();
  s_.Status().start_position = pos;
  l_.RestartAt(pos);
  // The window shows what the line has carried, not what waits in it.
  s_.SetProgress([this] { return l_.Carried(); });
  struct ProgressOff {
    Session& s;
    ~ProgressOff() { s.SetProgress(nullptr); }
  } progress_off{s_};
  best_ = pos;
  best_at_ = CurrentClock().MonotonicMs();
  same_ = 0;
  last_back_ = pos;
  std::vector<uint8_t> ahead(64 * 1024);
  uint32_t ahead_pos = 0, ahead_len = 0;
  // Subpackets stream (ZCRCG) when the receiver overlaps disk and line and
  // has no buffer limit; otherwise each one waits for its ZACK (ZCRCW).
  const bool full_stream = (rx_flags_ & CANOVIO) && (rx_flags_ & CANFDX);
  const uint32_t limit = rx_buffer_;
  for (;;) {
    // One data frame from pos.
    uint32_t acked = pos;
    uint32_t since_ack = 0, since_check = 0;
    bool rewind = false, new_frame = false;
    l_.Bin(ZHeader::At(ZDATA, pos));
    for (;;) {
      if (port.Aborted()) return fail(kStatusAborted);
      const int64_t quiet = CurrentClock().MonotonicMs() - best_at_;
      if (quiet > kNoProgressMs && quiet > kNoProgressMs + l_.BacklogMs()) return fail(kStatusTimedOut);
      const bool damaged = window_ != 0;
      const uint32_t frame = damaged ? frame_ : kSubpacket;
      const uint32_t window = damaged ? window_ : kWindowClean;
      const uint32_t ack_every = damaged ? (window / 4 > frame ? window / 4 : frame) : kAckEveryClean;
      // The file is read ahead in large pieces, sent in subpackets.
      if (pos < ahead_pos || pos >= ahead_pos + ahead_len) {
        long got = pos < f.Size() ? f.ReadAt(pos, ahead.data(), ahead.size()) : 0;
        if (got < 0) return fail(kStatusFileError);
        ahead_pos = pos;
        ahead_len = static_cast<uint32_t>(got);
      }
      uint32_t n = ahead_pos + ahead_len - pos;
      if (n > frame) n = frame;
      const uint8_t* chunk = ahead.data() + (pos - ahead_pos);
      const bool last = pos + n >= f.Size();
      uint8_t end;
      if (last) end = ZCRCE;
      else if (!full_stream || (limit && since_ack + n >= limit)) end = ZCRCW;
      else if (since_ack + n >= ack_every) end = ZCRCQ;
      else end = ZCRCG;
      l_.Data(chunk, n, end, pos + n);
      pos += n;
      since_ack += n;
      if (end == ZCRCQ || end == ZCRCW) since_ack = 0;
      s_.Report();
      if (last) {
        if (!l_.Flush()) return fail(s_.FailureCode());
        break;
      }
      bool must_wait = end == ZCRCW || pos - acked >= window;
      since_check += n;
      // The back channel is looked at every few subpackets: each look is a
      // system call, and a ZRPOS a few KB late costs only those KB.
      if (!must_wait && since_check < kCheckEvery) continue;
      since_check = 0;
      for (int heard = 0;; ++heard) {
        ZHeader h;
        int t = must_wait ? l_.Answer(s_.BlockMs(), h) : poll_back_channel(h);
        if (t == ZACK) {
          if (h.Position() <= pos && h.Position() > acked) {
            if (damaged) clean_run_ += h.Position() - acked;
            acked = h.Position();
            l_.Reached(acked);
            note_progress(acked);
          }
          must_wait = (end == ZCRCW && acked < pos) || pos - acked >= window;
          // A receiver that only repeats ZACKs neither keeps us from sending
          // nor keeps us waiting: past a bound, it is an error like silence.
          if (!must_wait && heard >= kMaxLateAnswers) break;
          if (must_wait && heard >= 64 * kMaxLateAnswers) {
            if (!go_back(acked, pos)) return FileEnd::kFailed;
            pos = acked;
            rewind = true;
            break;
          }
          // A ZCRCW ended the frame: once it is acknowledged, a new ZDATA.
          if (end == ZCRCW && !must_wait) {
            new_frame = true;
            break;
          }
          continue;
        }
        if (t == ZRPOS) {
          uint32_t at = h.Position() > f.Size() ? static_cast<uint32_t>(f.Size()) : h.Position();
          l_.Reached(at);
          if (!go_back(at, pos)) return FileEnd::kFailed;
          pos = at;
          rewind = true;
          break;
        }
        Verdict v = sort(t);
        if (v == Verdict::kSkip) return FileEnd::kSkipped;
        if (v == Verdict::kFail) return FileEnd::kFailed;
        if (t == kLineTimedOut || t == kLineGarbled) {
          if (!must_wait) break;  // nothing, or noise, on the back channel
          // No answer to a ZCRCW or for a whole window: go back to what the
          // receiver surely has; it answers ZRPOS if it has more.
          if (!go_back(acked, pos)) return FileEnd::kFailed;
          pos = acked;
          rewind = true;
          break;
        }
        if (!must_wait && !port.Ready()) break;
      }
      if (rewind || new_frame) break;
      // A clean stretch earns back larger subpackets, then a larger window.
      if (window_ != 0 && clean_run_ >= kGrowAfter) {
        clean_run_ = 0;
        if (frame_ < kSubpacket) frame_ *= 2;
        else if (window_ < kWindowDamaged) window_ *= 2;
        if (window_ < frame_) window_ = frame_;
      }
    }
    if (rewind) {
      // End the frame we were in, so the receiver's search sees a clean end.
      l_.Data(nullptr, 0, ZCRCE, pos);
      continue;
    }
    if (new_frame) continue;
    // The whole file is out: ZEOF, and again only when its answer is
    // overdue once the line has carried everything.
    for (int tries = 0;; ++tries) {
      if (tries > kMaxTries) return fail(kStatusTimedOut);
      l_.Bin(ZHeader::At(ZEOF, pos));
      ZHeader h;
      int t;
      int late = 0;
      do {
        t = l_.Answer(kHeaderWaitMs, h);
      } while (t == ZACK && ++late < kMaxLateAnswers);
      if (t == ZRINIT) {
        l_.HeardAll();
        s_.SetProgress(nullptr);
        s_.Moved(pos);
        return FileEnd::kSent;
      }
      if (t == ZRPOS) {
        uint32_t at = h.Position() > f.Size() ? static_cast<uint32_t>(f.Size()) : h.Position();
        l_.Reached(at);
        if (!go_back(at, pos)) return FileEnd::kFailed;
        pos = at;
        break;
      }
      Verdict v = sort(t);
      if (v == Verdict::kSkip) return FileEnd::kSkipped;
      if (v == Verdict::kFail) return FileEnd::kFailed;
    }
    // back to the data from the position asked for
  }
}

void ZmodemSender::finish() {
  Port& port = s_.GetPort();
  // ZFIN until the receiver's ZFIN, then "OO" (over and out). A ZRINIT or
  // ZACK here is a late answer to an earlier frame: the answer to our ZFIN
  // is still on its way, so it is waited for again rather than sending
  // another ZFIN.
  for (int tries = 0; tries < 4; ++tries) {
    l_.Hex(ZHeader::At(ZFIN, 0));
    ZHeader h;
    int t;
    int late = 0;
    do {
      t = l_.Answer(kHeaderWaitMs / 2, h);
    } while ((t == ZRINIT || t == ZACK) && ++late <= 2);
    if (t == ZFIN) {
      port.Put(std::string("OO"));
      break;
    }
    if (t == kLineLost || t == kLineAborted || t == kLineCancelled) break;
  }
  port.Drain();
}

int ZmodemSender::run(const std::vector<std::string>& paths) {
  if (paths.empty()) return kStatusNoFile;
  Port& port = s_.GetPort();
  int code = start();
  if (code != kStatusOk) {
    if (code != kStatusCancelledRemote && !port.Lost()) l_.Cancel();
    s_.Log(LogEvent::kTransmitFailed);
    return code;
  }
  l_.SetCrc32((rx_flags_ & CANFC32) != 0);
  s_.Status().block_check = (rx_flags_ & CANFC32) ? kCheckCrc32 : kCheckCrc16;
  l_.Esc().SetEscapeAllControl((rx_flags_ & ESCCTL) != 0);

  uint64_t bytes_left = 0;
  for (const auto& p : paths) {
    SourceFile f;
    if (f.Open(p)) bytes_left += f.Size();
  }
  size_t sent = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    SourceFile f;
    s_.StartFile(paths[i], 0, kSubpacket);
    if (!f.Open(paths[i])) {
      s_.Log(LogEvent::kTransmitSkipped);
      continue;
    }
    s_.StartFile(paths[i], static_cast<uint32_t>(f.Size()), kSubpacket);
    uint32_t pos = 0;
    FileEnd e = offer(f, BaseOfPath(paths[i]), paths.size() - i, bytes_left, pos);
    if (e == FileEnd::kSent) e = stream(f, pos);
    bytes_left -= f.Size() < bytes_left ? f.Size() : bytes_left;
    if (e == FileEnd::kFailed) {
      if (code_ != kStatusCancelledRemote && !port.Lost()) l_.Cancel();
      s_.Log(LogEvent::kTransmitFailed);
      return code_;
    }
    if (e == FileEnd::kSkipped) {
      s_.Log(LogEvent::kTransmitSkipped);
      continue;
    }
    ++sent;
    s_.Log(LogEvent::kFileSent);
  }
  finish();
  return sent > 0 ? kStatusOk : kStatusNoFile;
}

}  // namespace

int ZmodemSend(Session& s, const std::vector<std::string>& paths, const ZmodemSendOptions& options,
               ZmodemSendReport* report) {
  return ZmodemSender(s, options, report).run(paths);
}

}  // namespace telmor::serial
