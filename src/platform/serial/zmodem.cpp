// The ZMODEM sender and receiver.
#include "platform/serial/zmodem.h"

#include <cstdio>
#include <cstring>

#include "platform/serial/crc.h"
#include "platform/serial/receive_name.h"

namespace telmor::serial {
namespace {

// lrzsz sends 1024-byte subpackets at every line speed (measured on the
// wire from 300 to 38400 bit/s); the standard allows no more.
constexpr size_t kSubpacketSize = 1024;
// A ZCRCQ asks for a ZACK, and no more than a window of unacknowledged
// bytes is ever in flight. On a clean line the acknowledgements are rare:
// each one costs a header on the back channel and the line's buffers hold
// the data in flight anyway. Once the receiver has sent us back (ZRPOS) or
// gone silent, they come often, so that a later ZRPOS finds little in flight.
constexpr uint32_t kAckEveryClean = 256 * 1024;
constexpr uint32_t kWindowClean = 1024 * 1024;
constexpr uint32_t kAckEvery = 16 * 1024;
constexpr uint32_t kWindow = 64 * 1024;
constexpr uint32_t kCheckEvery = 4 * 1024;  // back channel looked at this often
constexpr int kMaxTries = 10;               // per header exchange
constexpr int kMaxErrors = 30;              // data errors per file
constexpr int kMaxLateAnswers = 16;         // ZACKs and the like skipped in one wait
constexpr int kHeaderWaitMs = 10000;
constexpr int kMaxTransitMs = 10 * 60 * 1000;

int code_of(int r) {
  switch (r) {
    case ZReader::kLost: return kStatusCarrierLost;
    case ZReader::kAborted: return kStatusAborted;
    case ZReader::kCancelled: return kStatusCancelledRemote;
    case ZReader::kTimeout: return kStatusTimedOut;
    default: return kStatusProtocolError;
  }
}

bool fatal(int r) { return r == ZReader::kLost || r == ZReader::kAborted || r == ZReader::kCancelled; }

class Link {
 public:
  explicit Link(Session& s) : s_(s), reader_(s) {}
  Session& s() { return s_; }
  ZReader& reader() { return reader_; }
  ZEscaper& esc() { return esc_; }

  bool hex(const ZHeader& h) {
    auto b = zmodem_hex_header(h);
    s_.port().put(b.data(), b.size());
    return s_.port().flush();
  }
  void bin(const ZHeader& h) {
    out_.clear();
    zmodem_bin_header(h, crc32_, esc_, out_);
    s_.port().put(out_.data(), out_.size());
  }
  void data(const uint8_t* p, size_t n, uint8_t end) {
    out_.clear();
    zmodem_subpacket(p, n, end, crc32_, esc_, out_);
    s_.port().put(out_.data(), out_.size());
  }
  bool flush() { return s_.port().flush(); }
  void set_crc32(bool on) { crc32_ = on; }
  int header(int ms, ZHeader& h) { return reader_.header(ms, h); }
  // Waits for the receiver's answer to what we have sent. Output still
  // queued on our side of the line must reach the receiver before it can
  // answer: the wait grows by that queue's time at the effective speed, and
  // goes on while the queue keeps shrinking (the line is moving our bytes,
  // only slowly), so a slow line is not taken for a lost frame.
  int answer(int ms, ZHeader& h) {
    Port& port = s_.port();
    if (!port.flush()) return port.lost() ? ZReader::kLost : ZReader::kTimeout;
    size_t queued = port.queued();
    for (int rounds = 0;; ++rounds) {
      int t = reader_.header(ms + transit_ms(queued), h);
      if (t != ZReader::kTimeout) return t;
      size_t now = port.queued();
      if (now == 0 || now >= queued || rounds >= kMaxTries) return t;
      queued = now;
    }
  }
  // Milliseconds n bytes take at the effective speed.
  int transit_ms(size_t n) const {
    uint32_t cps = s_.settings().cps ? s_.settings().cps : 960;
    uint64_t ms = static_cast<uint64_t>(n) * 1000 / cps;
    return ms > kMaxTransitMs ? kMaxTransitMs : static_cast<int>(ms);
  }
  void cancel() { s_.port().send_cancel(); }
  // The line has shown damage (a ZRPOS or a silence in the data): ask for
  // acknowledgements often from now on.
  void mark_damaged() { damaged_ = true; }
  bool damaged() const { return damaged_; }

 private:
  Session& s_;
  ZReader reader_;
  ZEscaper esc_;
  bool crc32_ = false;
  bool damaged_ = false;
  std::vector<uint8_t> out_;
};

// ---- sender

struct Receiver {
  uint8_t flags = 0;
  uint32_t buffer = 0;  // 0: the receiver takes a full stream
};

int get_receiver_init(Link& l, Receiver& rx) {
  for (int tries = 0;;) {
    ZHeader h;
    int t = l.header(kHeaderWaitMs, h);
    if (t == ZRINIT) {
      rx.flags = h.zf0();
      rx.buffer = static_cast<uint32_t>(h.p[0]) | (static_cast<uint32_t>(h.p[1]) << 8);
      return kStatusOk;
    }
    if (fatal(t)) return code_of(t);
    if (t == ZCHALLENGE) {
      l.hex(ZHeader{ZACK, h.p});
      continue;
    }
    if (t == ZCAN || t == ZABORT) return kStatusCancelledRemote;
    if (++tries > kMaxTries) return kStatusTimedOut;
    l.hex(ZHeader::at(ZRQINIT, 0));
  }
}

// Reads what waits on the back channel while streaming, without waiting
// for more: a header (ZRPOS, ZACK, ZSKIP...) or the cancel; noise is dropped.
// kTimeout when nothing of interest was there.
int poll_back_channel(Link& l, ZHeader& h) {
  Port& port = l.s().port();
  // Noise is dropped up to a bound per look; the rest waits for the next.
  for (int noise = 0; noise < 65536 && port.ready(); ++noise) {
    int c = port.get(0);
    if (c < 0) return c == Port::kLost ? ZReader::kLost : ZReader::kAborted;
    if ((c & 0x7F) == ZPAD || c == ZDLE) {
      port.unget();
      return l.header(200, h);
    }
  }
  return ZReader::kTimeout;
}

std::vector<uint8_t> file_info(const std::string& name, const SourceFile& f, size_t files_left,
                               uint64_t bytes_left) {
  std::vector<uint8_t> info(name.begin(), name.end());
  info.push_back(0);
  char rest[96];
  std::snprintf(rest, sizeof rest, "%llu %llo %o 0 %zu %llu", static_cast<unsigned long long>(f.size()),
                static_cast<unsigned long long>(f.mtime() < 0 ? 0 : f.mtime()), 0100000u | (f.mode() & 0777),
                files_left, static_cast<unsigned long long>(bytes_left));
  info.insert(info.end(), rest, rest + std::strlen(rest));
  info.push_back(0);
  return info;
}

enum class FileEnd { kSent, kSkipped, kFailed };

// Answers a ZCRC request: the CRC-32 of the first n bytes (all when 0).
void answer_crc(Link& l, SourceFile& f, uint32_t n) {
  uint64_t len = n == 0 || n > f.size() ? f.size() : n;
  uint32_t crc = kCrc32Start;
  std::vector<uint8_t> buf(65536);
  for (uint64_t pos = 0; pos < len;) {
    size_t want = static_cast<size_t>(len - pos < buf.size() ? len - pos : buf.size());
    long got = f.read_at(pos, buf.data(), want);
    if (got <= 0) break;
    crc = crc32_run({buf.data(), static_cast<size_t>(got)}, crc);
    pos += static_cast<uint64_t>(got);
  }
  l.hex(ZHeader::at(ZCRC, ~crc));
}

FileEnd send_file(Link& l, const Receiver& rx, SourceFile& f, const std::string& name, size_t files_left,
                  uint64_t bytes_left, int& code) {
  Session& s = l.s();
  Port& port = s.port();
  auto info = file_info(name, f, files_left, bytes_left);
  uint32_t pos = 0;
  // ZFILE until the receiver says where to start (or to skip).
  for (int tries = 0;; ++tries) {
    if (tries > kMaxTries) { code = kStatusTimedOut; return FileEnd::kFailed; }
    l.bin(ZHeader::flags(ZFILE, ZCBIN));
    l.data(info.data(), info.size(), ZCRCW);
    if (!l.flush()) { code = s.failure_code(); return FileEnd::kFailed; }
    ZHeader h;
    int t;
    for (int late = 0;; ++late) {
      t = l.answer(kHeaderWaitMs, h);
      if (late >= kMaxLateAnswers && (t == ZCRC || t == ZACK)) break;
      if (t == ZCRC) {
        answer_crc(l, f, h.position());
        continue;
      }
      if (t == ZACK) continue;
      // A ZRINIT the receiver repeated before it saw the ZFILE: if another
      // header follows at once it is the answer; otherwise send ZFILE again.
      if (t == ZRINIT) {
        ZHeader next;
        int u = l.header(500, next);
        if (u >= 0) {
          t = u;
          h = next;
          if (t == ZRINIT) break;
        }
      }
      break;
    }
    if (t == ZRPOS) {
      pos = h.position() > f.size() ? static_cast<uint32_t>(f.size()) : h.position();
      break;
    }
    if (t == ZSKIP) return FileEnd::kSkipped;
    if (fatal(t)) { code = code_of(t); return FileEnd::kFailed; }
    if (t == ZABORT || t == ZFERR || t == ZCAN) { code = kStatusCancelledRemote; return FileEnd::kFailed; }
    // ZRINIT, ZNAK, damage or silence: the ZFILE again.
  }

  s.status().start_position = pos;
  std::vector<uint8_t> ahead(64 * 1024);
  uint32_t ahead_pos = 0, ahead_len = 0;
  uint32_t since_check = 0;
  int errors = 0;
  // Subpackets stream (ZCRCG) when the receiver overlaps disk and line and
  // has no buffer limit; otherwise each one waits for its ZACK (ZCRCW). A
  // ZCRCQ asks for a ZACK now and then, so that no more than a window is
  // ever in flight when a ZRPOS sends us back.
  bool stream = (rx.flags & CANOVIO) && (rx.flags & CANFDX);
  uint32_t limit = rx.buffer ? rx.buffer : 0;
  for (;;) {
    uint32_t ack_every = l.damaged() ? kAckEvery : kAckEveryClean;
    uint32_t window = l.damaged() ? kWindow : kWindowClean;
    // One data frame from pos.
    uint32_t acked = pos;
    uint32_t since_ack = 0;
    l.bin(ZHeader::at(ZDATA, pos));
    bool rewind = false;
    // The receiver lacks data from `at` on (a ZRPOS, or no answer): go back
    // there, unless this file has been damaged too often.
    auto go_back = [&](uint32_t at) {
      l.mark_damaged();
      s.block_error();
      if (++errors > kMaxErrors) {
        code = kStatusTooManyErrors;
        return false;
      }
      pos = at;
      rewind = true;
      return true;
    };
    for (;;) {
      if (port.aborted()) { code = kStatusAborted; return FileEnd::kFailed; }
      // The file is read ahead in large pieces, sent in subpackets.
      if (pos < ahead_pos || pos >= ahead_pos + ahead_len) {
        long got = pos < f.size() ? f.read_at(pos, ahead.data(), ahead.size()) : 0;
        if (got < 0) { code = kStatusFileError; return FileEnd::kFailed; }
        ahead_pos = pos;
        ahead_len = static_cast<uint32_t>(got);
      }
      uint32_t n = ahead_pos + ahead_len - pos;
      if (n > kSubpacketSize) n = kSubpacketSize;
      const uint8_t* chunk = ahead.data() + (pos - ahead_pos);
      bool last = pos + n >= f.size();
      uint8_t end;
      if (last) end = ZCRCE;
      else if (!stream || (limit && since_ack + n >= limit)) end = ZCRCW;
      else if (since_ack + n >= ack_every) end = ZCRCQ;
      else end = ZCRCG;
      l.data(chunk, n, end);
      pos += n;
      since_ack += n;
      if (end == ZCRCQ || end == ZCRCW) since_ack = 0;
      s.moved(pos);
      if (last) {
        if (!l.flush()) { code = s.failure_code(); return FileEnd::kFailed; }
        break;
      }
      bool must_wait = (end == ZCRCW) || pos - acked >= window;
      since_check += n;
      // The back channel is looked at every few subpackets: each look is a
      // system call, and a ZRPOS a few KB late costs only those KB.
      if (!must_wait && since_check < kCheckEvery) continue;
      since_check = 0;
      for (int heard = 0;; ++heard) {
        ZHeader h;
        int t = must_wait ? l.answer(s.block_ms(), h) : poll_back_channel(l, h);
        if (t == ZACK) {
          if (h.position() <= pos && h.position() > acked) acked = h.position();
          must_wait = (end == ZCRCW && acked < pos) || pos - acked >= window;
          // A receiver that only repeats ZACKs neither keeps us from sending
          // nor keeps us waiting: past a bound, it is an error like silence.
          if (!must_wait && heard >= kMaxLateAnswers) break;
          if (must_wait && heard >= 64 * kMaxLateAnswers) {
            l.mark_damaged();
            s.block_error();
            if (++errors > kMaxErrors) { code = kStatusTooManyErrors; return FileEnd::kFailed; }
            pos = acked;
            rewind = true;
            break;
          }
          continue;
        }
        if (t == ZRPOS) {
          if (!go_back(h.position() > f.size() ? static_cast<uint32_t>(f.size()) : h.position()))
            return FileEnd::kFailed;
          break;
        }
        if (t == ZSKIP) return FileEnd::kSkipped;
        if (fatal(t)) { code = code_of(t); return FileEnd::kFailed; }
        if (t == ZABORT || t == ZFERR || t == ZCAN) { code = kStatusCancelledRemote; return FileEnd::kFailed; }
        if (t == ZReader::kTimeout || t == ZReader::kBad) {
          if (!must_wait) break;  // nothing, or noise, on the back channel
          // No answer to a ZCRCW or for a whole window: go back to what the
          // receiver surely has; it answers ZRPOS if it has more.
          if (!go_back(acked)) return FileEnd::kFailed;
          break;
        }
        if (!must_wait && !port.ready()) break;
      }
      if (rewind) break;
    }
    if (rewind) {
      // End the frame we were in, so the receiver's search sees a clean end.
      l.data(nullptr, 0, ZCRCE);
      continue;
    }
    // The whole file is out: ZEOF until ZRINIT.
    for (int tries = 0;; ++tries) {
      if (tries > kMaxTries) { code = kStatusTimedOut; return FileEnd::kFailed; }
      l.bin(ZHeader::at(ZEOF, pos));
      if (!l.flush()) { code = s.failure_code(); return FileEnd::kFailed; }
      ZHeader h;
      int t;
      int late = 0;
      do {
        t = l.answer(kHeaderWaitMs, h);
      } while (t == ZACK && ++late < kMaxLateAnswers);
      if (t == ZRINIT) return FileEnd::kSent;
      if (t == ZRPOS) {
        if (!go_back(h.position() > f.size() ? static_cast<uint32_t>(f.size()) : h.position()))
          return FileEnd::kFailed;
        break;
      }
      if (t == ZSKIP) return FileEnd::kSkipped;
      if (fatal(t)) { code = code_of(t); return FileEnd::kFailed; }
      if (t == ZABORT || t == ZFERR || t == ZCAN) { code = kStatusCancelledRemote; return FileEnd::kFailed; }
    }
    // back to the data loop from the new position
  }
}

// ---- receiver

constexpr uint8_t kOurCaps = CANFDX | CANOVIO | CANFC32;

bool send_zrinit(Link& l) { return l.hex(ZHeader::flags(ZRINIT, kOurCaps)); }

struct FileInfo {
  std::string name;
  uint64_t size = 0;
  bool has_size = false;
};

FileInfo parse_file_info(const std::vector<uint8_t>& d) {
  FileInfo fi;
  size_t nul = 0;
  while (nul < d.size() && d[nul] != 0) ++nul;
  fi.name.assign(reinterpret_cast<const char*>(d.data()), nul);
  uint64_t v = 0;
  bool digits = false;
  for (size_t i = nul + 1; i < d.size() && d[i] >= '0' && d[i] <= '9' && v < (1ull << 40); ++i) {
    v = v * 10 + (d[i] - '0');
    digits = true;
  }
  fi.size = v;
  fi.has_size = digits;
  return fi;
}

}  // namespace

int zmodem_send(Session& s, const std::vector<std::string>& paths) {
  if (paths.empty()) return kStatusNoFile;
  Link l(s);
  Port& port = s.port();
  // ZRQINIT asks for ZRINIT. No "rz\r" in front of it: that starts a
  // receiver from a shell's command line, while the far end of the door's
  // line is the caller's terminal program, which starts on the ZRQINIT
  // itself; the string would only print "rz" on his screen and cost three
  // bytes of his line.
  l.hex(ZHeader::at(ZRQINIT, 0));
  Receiver rx;
  int code = get_receiver_init(l, rx);
  if (code != kStatusOk) {
    if (code != kStatusCancelledRemote && !port.lost()) l.cancel();
    s.log(LogEvent::kTransmitFailed);
    return code;
  }
  l.set_crc32((rx.flags & CANFC32) != 0);
  s.status().block_check = (rx.flags & CANFC32) ? kCheckCrc32 : kCheckCrc16;
  l.esc().set_escape_all_control((rx.flags & ESCCTL) != 0);

  uint64_t bytes_left = 0;
  for (const auto& p : paths) {
    SourceFile f;
    if (f.open(p)) bytes_left += f.size();
  }
  size_t sent = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    SourceFile f;
    s.start_file(paths[i], 0, kSubpacketSize);
    if (!f.open(paths[i])) {
      s.log(LogEvent::kTransmitSkipped);
      continue;
    }
    s.start_file(paths[i], static_cast<uint32_t>(f.size()), kSubpacketSize);
    FileEnd e = send_file(l, rx, f, base_of_path(paths[i]), paths.size() - i, bytes_left, code);
    bytes_left -= f.size() < bytes_left ? f.size() : bytes_left;
    if (e == FileEnd::kFailed) {
      if (code != kStatusCancelledRemote && !port.lost()) l.cancel();
      s.log(LogEvent::kTransmitFailed);
      return code;
    }
    if (e == FileEnd::kSkipped) {
      s.log(LogEvent::kTransmitSkipped);
      continue;
    }
    ++sent;
    s.log(LogEvent::kFileSent);
  }
  // ZFIN until the receiver's ZFIN, then "OO" (over and out). A ZRINIT or
  // ZACK here is a late answer to an earlier frame (a ZEOF that went twice):
  // the answer to our ZFIN is still on its way, so it is waited for again
  // rather than sending another ZFIN.
  for (int tries = 0; tries < 4; ++tries) {
    l.hex(ZHeader::at(ZFIN, 0));
    ZHeader h;
    int t;
    int late = 0;
    do {
      t = l.answer(kHeaderWaitMs / 2, h);
    } while ((t == ZRINIT || t == ZACK) && ++late <= 2);
    if (t == ZFIN) {
      port.put(std::string("OO"));
      break;
    }
    if (fatal(t)) break;
  }
  port.drain();
  return sent > 0 ? kStatusOk : kStatusNoFile;
}

int zmodem_receive(Session& s, const std::string& dir, std::vector<std::string>* received) {
  Link l(s);
  Port& port = s.port();
  s.status().block_check = kCheckCrc32;
  send_zrinit(l);
  ReceivedFile out;
  bool in_file = false;
  uint32_t pos = 0;
  int errors = 0;      // in a row, without progress
  int silences = 0;
  // Headers in a row that bring nothing (no byte stored, no file begun or
  // ended): a sender that only repeats itself, offers refused names or sends
  // empty subpackets for ever is given up on.
  int idle = 0;
  constexpr int kMaxIdleHeaders = 1000;
  size_t stored = 0;
  std::vector<uint8_t> data;
  std::string current;  // the sent name of the open file
  // The first wait covers the handshake: the far end may still be starting.
  int budget_ms = s.handshake_ms() * (s.settings().handshake_tries > 0 ? s.settings().handshake_tries : 1);
  bool started = false;

  auto fail = [&](int code) {
    if (in_file) out.discard();
    in_file = false;
    s.log(LogEvent::kReceiveFailed);
    if (code != kStatusCancelledRemote && !port.lost()) l.cancel();
    return code;
  };
  auto resync = [&]() {
    // Damage or silence: ask for the data again from what we have.
    if (in_file) l.hex(ZHeader::at(ZRPOS, pos));
    else send_zrinit(l);
  };

  for (;;) {
    ZHeader h;
    int wait = started ? kHeaderWaitMs : (budget_ms < kHeaderWaitMs ? budget_ms : kHeaderWaitMs);
    int t = l.header(wait > 0 ? wait : 1, h);
    if (t == ZReader::kTimeout || t == ZReader::kBad) {
      if (!started && t == ZReader::kTimeout) {
        budget_ms -= wait;
        if (budget_ms <= 0) return fail(kStatusTimedOut);
      } else if (++silences > kMaxTries) {
        return fail(t == ZReader::kTimeout ? kStatusTimedOut : kStatusTooManyErrors);
      }
      resync();
      continue;
    }
    if (fatal(t)) return fail(code_of(t));
    started = true;
    silences = 0;
    const uint32_t pos_before = pos;
    const size_t stored_before = stored;
    const bool in_file_before = in_file;
    if (++idle > kMaxIdleHeaders) return fail(kStatusProtocolError);
    switch (t) {
      case ZRQINIT:
        if (!in_file) send_zrinit(l);
        break;
      case ZSINIT: {
        int e = l.reader().subpacket(data);  // the attention string: not needed
        if (fatal(e)) return fail(code_of(e));
        if (e < 0) send_zrinit(l);
        else l.hex(ZHeader::at(ZACK, 1));
        break;
      }
      case ZFILE: {
        int e = l.reader().subpacket(data);
        if (fatal(e)) return fail(code_of(e));
        if (e < 0) {
          l.hex(ZHeader::at(ZNAK, 0));
          break;
        }
        FileInfo fi = parse_file_info(data);
        if (in_file && fi.name == current) {  // the same ZFILE again
          l.hex(ZHeader::at(ZRPOS, pos));
          break;
        }
        if (in_file) {  // the sender moved on from a file we still had open
          out.discard();
          in_file = false;
          s.log(LogEvent::kReceiveFailed);
        }
        s.start_file(printable_name(fi.name), static_cast<uint32_t>(fi.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : fi.size), 1024);
        std::string base = received_base_name(fi.name);
        s.status().path_name = base.empty() ? printable_name(fi.name) : base;
        if (base.empty() || (fi.has_size && fi.size > kReceivedFileCap) || !out.open(dir, base)) {
          s.log(LogEvent::kReceiveSkipped);
          l.hex(ZHeader::at(ZSKIP, 0));
          break;
        }
        in_file = true;
        current = fi.name;
        pos = 0;
        errors = 0;
        l.hex(ZHeader::at(ZRPOS, 0));
        break;
      }
      case ZDATA: {
        if (!in_file) {
          // Data for a file we skipped or never opened: say so again.
          l.hex(ZHeader::at(ZSKIP, 0));
          break;
        }
        if (h.position() != pos) {
          if (++errors > kMaxErrors) return fail(kStatusTooManyErrors);
          l.hex(ZHeader::at(ZRPOS, pos));
          break;
        }
        for (;;) {
          int e = l.reader().subpacket(data);
          if (e < 0) {
            if (fatal(e)) return fail(code_of(e));
            s.block_error();
            if (++errors > kMaxErrors) return fail(kStatusTooManyErrors);
            l.hex(ZHeader::at(ZRPOS, pos));
            break;
          }
          if (static_cast<uint64_t>(pos) + data.size() > kReceivedFileCap) {
            out.discard();
            in_file = false;
            s.log(LogEvent::kReceiveSkipped);
            l.hex(ZHeader::at(ZSKIP, 0));
            break;
          }
          if (!data.empty() && !out.write(data.data(), data.size())) return fail(kStatusFileError);
          pos += static_cast<uint32_t>(data.size());
          errors = 0;
          s.block_ok();
          s.moved(pos);
          if (port.aborted()) return fail(kStatusAborted);
          if (e == ZCRCW || e == ZCRCQ) l.hex(ZHeader::at(ZACK, pos));
          if (e == ZCRCW || e == ZCRCE) break;
        }
        break;
      }
      case ZEOF:
        // A ZEOF at another position may have left before our ZRPOS: wait.
        if (!in_file) {
          send_zrinit(l);
        } else if (h.position() == pos) {
          std::string path = out.path();
          in_file = false;
          if (!out.keep()) return fail(kStatusFileError);
          ++stored;
          if (received) received->push_back(path);
          s.log(LogEvent::kFileReceived);
          send_zrinit(l);
        }
        break;
      case ZFIN: {
        if (in_file) {
          out.discard();
          in_file = false;
          s.log(LogEvent::kReceiveFailed);
        }
        l.hex(ZHeader::at(ZFIN, 0));
        // "OO" ends it; a sender that leaves it out is no error.
        for (int i = 0; i < 2; ++i) {
          int c = port.get(1000);
          if (c != 'O') break;
        }
        port.drain();
        return stored > 0 ? kStatusOk : kStatusNoFile;
      }
      case ZCHALLENGE:
        l.hex(ZHeader{ZACK, h.p});
        break;
      case ZFREECNT:
        l.hex(ZHeader::at(ZACK, 0xFFFFFFFFu));
        break;
      case ZCOMMAND: {
        // Commands from the far end are never run.
        int e = l.reader().subpacket(data);
        if (fatal(e)) return fail(code_of(e));
        l.hex(ZHeader::at(ZCOMPL, 1));
        break;
      }
      case ZCAN:
      case ZABORT:
        return fail(kStatusCancelledRemote);
      default:
        break;
    }
    if (pos != pos_before || stored != stored_before || (in_file && !in_file_before)) idle = 0;
  }
}

}  // namespace telmor::serial
