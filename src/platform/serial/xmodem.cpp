#include "platform/serial/xmodem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/serial/crc.h"
#include "platform/serial/receive_name.h"

namespace telmor::serial {
namespace {

constexpr int kMaxBlockTries = 10;
constexpr int kMaxErrors = 10;           // in a row, on one block
constexpr int kStartRepeatMs = 5000;     // a receiver repeats its start character
constexpr int kCrcTriesBeforeSum = 3;    // XMODEM: 'C' tries before falling back to NAK
constexpr int kPurgeQuietMs = 100;       // line quiet after a damaged block
// What is left of a damaged block is at most one block of the largest
// kind; twice that is let pass before the NAK even when the line never
// falls quiet, so endless noise still counts as errors and ends. The time
// that takes at the line's speed is the other bound; a line slower than
// its set speed (the door says 9600 bit/s for every speed it has no code
// for) is given the time at the rate its bytes come, down to 300 bit/s,
// so that a block's tail still drains before the NAK.
constexpr size_t kPurgeMaxBytes = 2 * (3 + 1024 + 2);
constexpr int kPurgeMinMs = 1000;
constexpr uint32_t kSlowestLineCps = 30;

int code_of(Session& s, int) { return s.FailureCode(); }

// ---- sender

// Waits for the receiver's start character: 'C' asks for CRC-16, NAK for
// the sum. Two CAN in a row cancel.
int wait_start(Session& s, bool& crc) {
  Port& p = s.GetPort();
  for (int t = 0; t < (s.Settings().handshake_tries > 0 ? s.Settings().handshake_tries : 1); ++t) {
    int prev = -1;
    for (;;) {
      int c = p.Get(s.HandshakeMs());
      if (c == kLineTimedOut) break;
      if (c < 0) return code_of(s, c);
      if (c == 'C') { crc = true; return kStatusOk; }
      if (c == kNak) { crc = false; return kStatusOk; }
      if (c == kCan && prev == kCan) return kStatusCancelledRemote;
      prev = c;
    }
  }
  return kStatusTimedOut;
}

// Sends one frame until it is acknowledged.
int send_frame(Session& s, const std::vector<uint8_t>& frame) {
  Port& p = s.GetPort();
  for (int tries = 0; tries < kMaxBlockTries; ++tries) {
    if (p.Aborted()) return kStatusAborted;
    p.Put(frame.data(), frame.size());
    if (!p.Flush()) return s.FailureCode();
    int prev = -1;
    for (;;) {
      int c = p.Get(s.BlockMs());
      if (c == kLineTimedOut) break;
      if (c < 0) return code_of(s, c);
      if (c == kAck) { s.BlockOk(); return kStatusOk; }
      if (c == kNak) break;
      if (c == kCan && prev == kCan) return kStatusCancelledRemote;
      // A 'C' here is a start character the receiver repeated before it
      // saw our first block; answering it would put us one block out of step.
      prev = c;
    }
    s.BlockError();
  }
  return kStatusTooManyErrors;
}

int send_eot(Session& s) {
  Port& p = s.GetPort();
  for (int tries = 0; tries < kMaxBlockTries; ++tries) {
    p.Put(kEot);
    if (!p.Flush()) return s.FailureCode();
    int prev = -1;
    for (;;) {
      int c = p.Get(s.BlockMs());
      if (c == kLineTimedOut || c == kNak) break;
      if (c < 0) return code_of(s, c);
      if (c == kAck) return kStatusOk;
      if (c == kCan && prev == kCan) return kStatusCancelledRemote;
      prev = c;
    }
  }
  return kStatusTooManyErrors;
}

int send_data(Session& s, SourceFile& f, bool crc, bool one_k) {
  uint64_t pos = 0;
  uint8_t number = 1;
  std::vector<uint8_t> buf(1024);
  while (pos < f.Size()) {
    uint64_t left = f.Size() - pos;
    // 1K blocks while a whole one is left, then 128-byte ones, so a file
    // gains fewer than 128 bytes of padding. The sum goes with 128 only.
    size_t size = (one_k && crc && left >= 1024) ? 1024 : 128;
    long got = f.ReadAt(pos, buf.data(), size);
    if (got <= 0) return kStatusFileError;
    std::memset(buf.data() + got, kSub, size - static_cast<size_t>(got));
    s.Status().block_size = static_cast<uint16_t>(size);
    int r = send_frame(s, XmodemFrame(number, buf.data(), size, crc));
    if (r != kStatusOk) return r;
    pos += static_cast<uint64_t>(got);
    ++number;
    s.Moved(static_cast<uint32_t>(pos));
  }
  return send_eot(s);
}

// ---- receiver

enum class Got { kBlock, kEot, kBad, kFailed };

// Reads the rest of a frame whose first byte was `first`.
Got read_frame(Session& s, int first, bool crc, uint8_t& number, std::vector<uint8_t>& data, int& fail) {
  Port& p = s.GetPort();
  size_t size = first == kStx ? 1024 : 128;
  size_t total = 2 + size + (crc ? 2 : 1);
  uint8_t raw[2 + 1024 + 2];
  for (size_t i = 0; i < total; ++i) {
    int c = p.Get(s.BlockMs());
    if (c == kLineTimedOut) return Got::kBad;
    if (c < 0) { fail = s.FailureCode(); return Got::kFailed; }
    raw[i] = static_cast<uint8_t>(c);
  }
  if (static_cast<uint8_t>(raw[0] + raw[1]) != 0xFF) return Got::kBad;
  const uint8_t* d = raw + 2;
  if (crc) {
    uint16_t want = static_cast<uint16_t>((raw[2 + size] << 8) | raw[3 + size]);
    if (Crc16({d, size}) != want) return Got::kBad;
  } else if (Checksum8({d, size}) != raw[2 + size]) {
    return Got::kBad;
  }
  number = raw[0];
  data.assign(d, d + size);
  return Got::kBlock;
}

// Waits for the next frame, answering damage with NAK. At the start of a
// file the start character is repeated instead. Returns kBlock with the
// data, kEot, or kFailed with `fail` set.
struct Receiver {
  Session& s;
  bool crc = true;
  bool sum_allowed = false;  // XMODEM may fall back to the 8-bit sum
  bool ymodem = false;

  Got next(bool starting, uint8_t& number, std::vector<uint8_t>& data, int& fail) {
    Port& p = s.GetPort();
    int errors = 0;
    int start_tries = 0;
    int budget_ms = starting ? s.HandshakeMs() * (s.Settings().handshake_tries > 0 ? s.Settings().handshake_tries : 1)
                             : 0;
    if (starting) send_start(start_tries);
    int prev = -1;
    for (;;) {
      int wait = starting ? (budget_ms < kStartRepeatMs ? budget_ms : kStartRepeatMs) : s.BlockMs();
      int c = p.Get(wait > 0 ? wait : 1);
      if (c == kLineTimedOut) {
        if (starting) {
          budget_ms -= wait;
          if (budget_ms <= 0) { fail = kStatusTimedOut; return Got::kFailed; }
          send_start(++start_tries);
          continue;
        }
        s.BlockError();
        if (++errors >= kMaxErrors) { fail = kStatusTimedOut; return Got::kFailed; }
        p.Put(kNak);
        continue;
      }
      if (c < 0) { fail = s.FailureCode(); return Got::kFailed; }
      if (c == kSoh || c == kStx) {
        Got g = read_frame(s, c, crc, number, data, fail);
        if (g != Got::kBad) return g;
      } else if (c == kEot) {
        return Got::kEot;
      } else if (c == kCan) {
        if (prev == kCan) { fail = kStatusCancelledRemote; return Got::kFailed; }
        prev = c;
        continue;
      }
      // A damaged frame or noise: let the rest of it pass, then NAK.
      prev = c;
      s.BlockError();
      if (++errors >= kMaxErrors) { fail = kStatusTooManyErrors; return Got::kFailed; }
      const uint32_t cps = s.Settings().cps ? s.Settings().cps : 960;
      const int carry_ms = static_cast<int>(kPurgeMaxBytes * 1000 / cps);
      int r = p.Purge(kPurgeQuietMs, kPurgeMaxBytes, carry_ms > kPurgeMinMs ? carry_ms : kPurgeMinMs,
                      kSlowestLineCps);
      if (r < 0) { fail = s.FailureCode(); return Got::kFailed; }
      if (starting) send_start(start_tries); else p.Put(kNak);
    }
  }

  void send_start(int tries) {
    if (sum_allowed && tries >= kCrcTriesBeforeSum) crc = false;
    s.Status().block_check = crc ? kCheckCrc16 : kCheckSum;
    if (s.Status().protocol <= kProtoXmodemCrc) s.Status().protocol = crc ? kProtoXmodemCrc : kProtoXmodem;
    s.GetPort().Put(crc ? uint8_t{'C'} : kNak);
    s.GetPort().Flush();
  }
};

void cancel(Session& s) { s.GetPort().SendCancel(); }

// Receives one file's data blocks up to EOT into `out` (which may be closed:
// the data is then discarded). `cap_hit` is set when the file outgrows the cap.
int receive_data(Session& s, Receiver& rx, ReceivedFile* out, bool& cap_hit) {
  Port& p = s.GetPort();
  uint8_t expected = 1;
  uint8_t number = 0;
  std::vector<uint8_t> data;
  uint64_t bytes = 0;
  bool starting = true;
  bool eot_once = false;
  int repeats = 0;  // the previous block again, in a row
  for (;;) {
    int fail = kStatusOk;
    Got g = rx.next(starting, number, data, fail);
    if (g == Got::kFailed) return fail;
    if (g == Got::kEot) {
      starting = false;
      // YMODEM: the first EOT is answered NAK, the repeated one ACK, so a
      // line noise byte that looked like EOT does not end the file.
      if (rx.ymodem && !eot_once) {
        eot_once = true;
        p.Put(kNak);
        p.Flush();
        continue;
      }
      p.Put(kAck);
      p.Flush();
      return kStatusOk;
    }
    eot_once = false;
    if (number == expected) {
      starting = false;
      s.Status().block_size = static_cast<uint16_t>(data.size());
      // Beyond the cap the file is refused at once: a sender that streams
      // for ever is not read for ever.
      if (bytes + data.size() > kReceivedFileCap) {
        cap_hit = true;
        return kStatusFileError;
      }
      if (out && out->IsOpen() && !out->Write(data.data(), data.size())) return kStatusFileError;
      repeats = 0;
      bytes += data.size();
      ++expected;
      s.BlockOk();
      s.Moved(static_cast<uint32_t>(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes));
      if (p.Aborted()) return kStatusAborted;
      p.Put(kAck);
      p.Flush();
    } else if (number == static_cast<uint8_t>(expected - 1)) {
      if (++repeats > kMaxErrors) return kStatusTooManyErrors;
      p.Put(kAck);  // our ACK was lost: the block again
      p.Flush();
    } else {
      return kStatusProtocolError;  // out of step: the caller cancels
    }
  }
}

}  // namespace

std::vector<uint8_t> XmodemFrame(uint8_t number, const uint8_t* data, size_t size, bool crc) {
  std::vector<uint8_t> f;
  f.reserve(size + 5);
  f.push_back(size == 1024 ? kStx : kSoh);
  f.push_back(number);
  f.push_back(static_cast<uint8_t>(0xFF - number));
  f.insert(f.end(), data, data + size);
  if (crc) {
    uint16_t c = Crc16({data, size});
    f.push_back(static_cast<uint8_t>(c >> 8));
    f.push_back(static_cast<uint8_t>(c));
  } else {
    f.push_back(Checksum8({data, size}));
  }
  return f;
}

std::vector<uint8_t> YmodemHeaderBlock(const std::string& name, uint64_t size, int64_t mtime) {
  std::vector<uint8_t> d(128, 0);
  if (name.empty()) return d;
  char info[64];
  std::snprintf(info, sizeof info, "%llu %llo 100644", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(mtime < 0 ? 0 : mtime));
  size_t need = name.size() + 1 + std::strlen(info) + 1;
  if (need > 128) d.assign(1024, 0);
  size_t n = name.size() < d.size() - 2 ? name.size() : d.size() - 2;
  std::memcpy(d.data(), name.data(), n);
  size_t room = d.size() - n - 2;
  size_t ilen = std::strlen(info) < room ? std::strlen(info) : room;
  std::memcpy(d.data() + n + 1, info, ilen);
  return d;
}

bool YmodemParseHeader(const std::vector<uint8_t>& data, std::string& name, uint64_t& size, bool& has_size) {
  size_t nul = 0;
  while (nul < data.size() && data[nul] != 0) ++nul;
  name.assign(reinterpret_cast<const char*>(data.data()), nul);
  size = 0;
  has_size = false;
  if (name.empty()) return false;
  size_t i = nul + 1;
  uint64_t v = 0;
  bool digits = false;
  while (i < data.size() && data[i] >= '0' && data[i] <= '9' && v < (1ull << 40)) {
    v = v * 10 + (data[i] - '0');
    digits = true;
    ++i;
  }
  if (digits) {
    size = v;
    has_size = true;
  }
  return true;
}

int XmodemSend(Session& s, const std::vector<std::string>& paths, const XmodemOptions& opt) {
  if (paths.empty() || (!opt.batch && paths.size() != 1)) return kStatusNoFile;
  Port& p = s.GetPort();
  s.Status().block_check = kCheckCrc16;
  for (const std::string& path : paths) {
    SourceFile f;
    s.StartFile(path, 0, opt.batch || opt.one_k ? 1024 : 128);
    if (!f.Open(path)) {
      // YMODEM goes on with the next file; XMODEM had only this one.
      s.Log(LogEvent::kTransmitSkipped);
      if (!opt.batch) { cancel(s); return kStatusFileError; }
      continue;
    }
    s.StartFile(path, static_cast<uint32_t>(f.Size()), opt.batch || opt.one_k ? 1024 : 128);
    bool crc = true;
    int r = wait_start(s, crc);
    if (r == kStatusOk && opt.batch && !crc) r = kStatusProtocolError;  // YMODEM needs CRC-16
    if (r == kStatusOk) {
      s.Status().block_check = crc ? kCheckCrc16 : kCheckSum;
      if (!opt.batch && !opt.one_k) s.Status().protocol = crc ? kProtoXmodemCrc : kProtoXmodem;
    }
    if (r == kStatusOk && opt.batch) {
      r = send_frame(s, [&] {
        auto b0 = YmodemHeaderBlock(BaseOfPath(path), f.Size(), f.Mtime());
        return XmodemFrame(0, b0.data(), b0.size(), true);
      }());
      // The receiver asks for the data with a fresh 'C'.
      if (r == kStatusOk) r = wait_start(s, crc);
    }
    if (r == kStatusOk) r = send_data(s, f, crc, opt.batch || opt.one_k);
    if (r != kStatusOk) {
      if (r != kStatusCancelledRemote && !p.Lost()) cancel(s);
      s.Log(LogEvent::kTransmitFailed);
      return r;
    }
    s.Log(LogEvent::kFileSent);
  }
  if (opt.batch) {
    bool crc = true;
    int r = wait_start(s, crc);
    if (r == kStatusOk) {
      auto end = YmodemHeaderBlock("", 0, 0);
      r = send_frame(s, XmodemFrame(0, end.data(), end.size(), true));
    }
    // Every file was acknowledged at its EOT; a receiver that hangs up
    // instead of answering the batch end has them all.
    if (r != kStatusOk && r != kStatusCarrierLost && r != kStatusTimedOut) return r;
    return kStatusOk;
  }
  p.Drain();
  return kStatusOk;
}

int XmodemReceive(Session& s, const std::string& dir, const std::string& name, const XmodemOptions& opt,
                   std::vector<std::string>* received) {
  Receiver rx{s};
  rx.ymodem = opt.batch;
  rx.sum_allowed = !opt.batch && !opt.one_k;
  Port& p = s.GetPort();
  if (!opt.batch) {
    std::string base = ReceivedBaseName(name);
    ReceivedFile out;
    s.StartFile(name, 0, opt.one_k ? 1024 : 128);
    if (base.empty() || !out.Open(dir, base)) {
      cancel(s);
      s.Log(LogEvent::kReceiveFailed);
      return kStatusFileError;
    }
    bool cap_hit = false;
    int r = receive_data(s, rx, &out, cap_hit);
    if (r == kStatusOk && cap_hit) r = kStatusFileError;
    if (r != kStatusOk) {
      if (r != kStatusCancelledRemote && !p.Lost()) cancel(s);
      out.Discard();
      s.Log(LogEvent::kReceiveFailed);
      return r;
    }
    std::string stored = out.Path();
    if (!out.Keep()) { s.Log(LogEvent::kReceiveFailed); return kStatusFileError; }
    if (received) received->push_back(stored);
    s.Log(LogEvent::kFileReceived);
    p.Drain();
    return kStatusOk;
  }

  for (int files = 0;; ++files) {
    s.StartFile("", 0, 128);
    uint8_t number = 0;
    std::vector<uint8_t> block0;
    int fail = kStatusOk;
    Got g = rx.next(true, number, block0, fail);
    if (g == Got::kFailed) {
      if (fail != kStatusCancelledRemote && !p.Lost()) cancel(s);
      s.Log(LogEvent::kReceiveFailed);
      return fail;
    }
    if (g == Got::kEot || number != 0) {  // out of step: XMODEM data where block 0 belongs
      cancel(s);
      s.Log(LogEvent::kReceiveFailed);
      return kStatusProtocolError;
    }
    std::string sent;
    uint64_t size = 0;
    bool has_size = false;
    if (!YmodemParseHeader(block0, sent, size, has_size)) {
      p.Put(kAck);
      p.Drain();
      return files > 0 || (received && !received->empty()) ? kStatusOk : kStatusNoFile;
    }
    p.Put(kAck);
    p.Flush();
    s.StartFile(PrintableName(sent), static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), 1024);
    std::string base = ReceivedBaseName(sent);
    s.Status().path_name = base.empty() ? PrintableName(sent) : base;
    ReceivedFile out;
    // YMODEM has no way to refuse a file: a refused one is read and dropped.
    bool skip = base.empty() || (has_size && size > kReceivedFileCap) || !out.Open(dir, base);
    bool cap_hit = false;
    int r = receive_data(s, rx, skip ? nullptr : &out, cap_hit);
    if (r != kStatusOk) {
      if (r != kStatusCancelledRemote && !p.Lost()) cancel(s);
      out.Discard();
      s.Log(LogEvent::kReceiveFailed);
      return r;
    }
    if (skip || cap_hit) {
      out.Discard();
      s.Log(LogEvent::kReceiveSkipped);
      continue;
    }
    if (has_size && !out.Truncate(size)) {
      out.Discard();
      s.Log(LogEvent::kReceiveFailed);
      return kStatusFileError;
    }
    std::string stored = out.Path();
    if (!out.Keep()) { s.Log(LogEvent::kReceiveFailed); return kStatusFileError; }
    if (received) received->push_back(stored);
    s.Log(LogEvent::kFileReceived);
  }
}

}  // namespace telmor::serial
