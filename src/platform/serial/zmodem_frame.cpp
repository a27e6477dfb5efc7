// ZMODEM framing: escaping, headers and subpackets, written and read.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/clock.h"
#include "platform/serial/crc.h"
#include "platform/serial/zmodem.h"

namespace telmor::serial {
namespace {

constexpr uint8_t kXon = 0x11, kXoff = 0x13;
constexpr int kEndFlag = 0x100;
// Bytes skipped while looking for one header: after a ZRPOS the data still
// in flight (socket and relay buffers) passes here, so this is generous.
constexpr uint64_t kMaxGarbage = 2u * 1024 * 1024;
// Nor may garbage keep the reader for longer than GarbageWindowMs: a line
// that brings bytes without end but never a header hands back kLineGarbled
// then, so that the caller can count its losses and give up.
constexpr int64_t kMinGarbageMs = 1000;
constexpr uint64_t kInFlightBytes = 2 * 64 * 1024;
constexpr uint64_t kClockEvery = 256;  // garbage bytes between looks at the clock
// Flow control bytes skipped in a row while reading one byte.
constexpr int kMaxFlowControl = 4096;
const char kHex[] = "0123456789abcdef";

constexpr bool is_flow_control(int c) { return c == kXon || c == kXoff || c == (kXon | 0x80) || c == (kXoff | 0x80); }

// The bytes that end a run of plain data in a subpacket: ZDLE and the flow
// control bytes 11h, 13h, 91h, 93h (exactly the bytes b with b & 7Dh == 11h).
struct RunStops {
  bool stop[256];
  constexpr RunStops() : stop() {
    for (int c = 0; c < 256; ++c) stop[c] = c == ZDLE || is_flow_control(c);
  }
};
constexpr RunStops kRunStops;

// Copies the run of plain bytes at p (at most n) to out, which has room
// for n bytes, and returns its length: the bulk path of a data subpacket.
// Eight bytes are looked at a time where the machine is little-endian: a
// byte equal to the wanted value is a zero byte of x ^ v, and the lowest
// byte the zero-byte test flags is always a true one. Bytes past the run
// may be written too; the caller keeps only the run.
size_t copy_plain_run(const uint8_t* p, size_t n, uint8_t* out) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto zero_bytes = [](uint64_t y) { return (y - kOnes) & ~y & kHighs; };
    for (; i + 8 <= n; i += 8) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      std::memcpy(out + i, &x, 8);
      uint64_t hit = zero_bytes(x ^ (kOnes * ZDLE)) | zero_bytes((x & (kOnes * 0x7D)) ^ (kOnes * 0x11));
      if (hit) return i + static_cast<size_t>(std::countr_zero(hit)) / 8;
    }
  }
  for (; i < n && !kRunStops.stop[p[i]]; ++i) out[i] = p[i];
  return i;
}

}  // namespace

// ---- writing

void ZEscaper::Put(uint8_t c, std::vector<uint8_t>& out) {
  bool esc;
  switch (c) {
    case ZDLE: case 0x10: case 0x11: case 0x13: case 0x90: case 0x91: case 0x93:
      esc = true;
      break;
    case 0x0D: case 0x8D:  // CR after '@' would read as a Telenet escape
      esc = all_ctl_ || (last_ & 0x7F) == '@';
      break;
    default:
      esc = all_ctl_ && (c & 0x60) == 0;
  }
  if (esc) {
    out.push_back(ZDLE);
    c ^= 0x40;
  }
  out.push_back(c);
  last_ = c;
}

namespace {

// 0: as is; 1: escaped; 2: escaped after '@' only.
struct EscapeTables {
  uint8_t base[256];
  uint8_t all[256];
  constexpr EscapeTables() : base(), all() {
    for (int c = 0; c < 256; ++c) {
      bool named = c == ZDLE || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93;
      base[c] = named ? 1 : (c == 0x0D || c == 0x8D) ? 2 : 0;
      all[c] = named || (c & 0x60) == 0 ? 1 : 0;
    }
  }
};
constexpr EscapeTables kEscape;

}  // namespace

void ZEscaper::Put(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  // The bulk path of the data subpackets: at most two bytes out per byte in.
  size_t start = out.size();
  out.resize(start + 2 * n);
  uint8_t* w = out.data() + start;
  const uint8_t* table = all_ctl_ ? kEscape.all : kEscape.base;
  uint8_t last = last_;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    uint8_t k = table[c];
    if (k == 1 || (k == 2 && (last & 0x7F) == '@')) {
      *w++ = ZDLE;
      c ^= 0x40;
    }
    *w++ = c;
    last = c;
  }
  last_ = last;
  out.resize(static_cast<size_t>(w - out.data()));
}

std::vector<uint8_t> ZmodemHexHeader(const ZHeader& h) {
  std::vector<uint8_t> out = {ZPAD, ZPAD, ZDLE, ZHEX};
  uint8_t bytes[5] = {static_cast<uint8_t>(h.type), h.p[0], h.p[1], h.p[2], h.p[3]};
  uint16_t crc = Crc16({bytes, 5});
  auto hex = [&](uint8_t b) {
    out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
    out.push_back(static_cast<uint8_t>(kHex[b & 15]));
  };
  for (uint8_t b : bytes) hex(b);
  hex(static_cast<uint8_t>(crc >> 8));
  hex(static_cast<uint8_t>(crc));
  out.push_back(0x0D);
  out.push_back(0x8A);
  if (h.type != ZFIN && h.type != ZACK) out.push_back(kXon);
  return out;
}

void ZmodemBinHeader(const ZHeader& h, bool crc32_check, ZEscaper& esc, std::vector<uint8_t>& out) {
  esc.Raw(ZPAD, out);
  esc.Raw(ZDLE, out);
  esc.Raw(crc32_check ? ZBIN32 : ZBIN, out);
  uint8_t bytes[5] = {static_cast<uint8_t>(h.type), h.p[0], h.p[1], h.p[2], h.p[3]};
  esc.Put(bytes, 5, out);
  if (crc32_check) {
    uint32_t c = Crc32({bytes, 5});
    for (int i = 0; i < 4; ++i) esc.Put(static_cast<uint8_t>(c >> (8 * i)), out);
  } else {
    uint16_t c = Crc16({bytes, 5});
    esc.Put(static_cast<uint8_t>(c >> 8), out);
    esc.Put(static_cast<uint8_t>(c), out);
  }
}

void ZmodemSubpacket(const uint8_t* data, size_t n, uint8_t end, bool crc32_check, ZEscaper& esc,
                      std::vector<uint8_t>& out) {
  esc.Put(data, n, out);
  esc.Raw(ZDLE, out);
  esc.Raw(end, out);
  if (crc32_check) {
    uint32_t c = ~Crc32Update(Crc32Run({data, n}, kCrc32Start), end);
    for (int i = 0; i < 4; ++i) esc.Put(static_cast<uint8_t>(c >> (8 * i)), out);
  } else {
    uint16_t c = Crc16Update(Crc16({data, n}), end);
    esc.Put(static_cast<uint8_t>(c >> 8), out);
    esc.Put(static_cast<uint8_t>(c), out);
  }
  if (end == ZCRCW) out.push_back(kXon);
}

// ---- reading

int ZReader::raw(int timeout_ms) {
  int c = s_.GetPort().Get(timeout_ms);
  if (c < 0) return c;
  // Five CAN in a row (ZDLE is CAN) is the far end's cancel.
  if (c == ZDLE) {
    if (++can_run_ >= 5) return kLineCancelled;
  } else {
    can_run_ = 0;
  }
  return c;
}

int ZReader::zdl(int timeout_ms) {
  // Flow control bytes are skipped, but not without end.
  int skipped = 0;
  for (;;) {
    int c = raw(timeout_ms);
    if (c < 0) return c;
    if (c != ZDLE) {
      if (is_flow_control(c)) {  // raw ones are flow control noise
        if (++skipped > kMaxFlowControl) return kLineGarbled;
        continue;
      }
      return c;
    }
    for (;;) {
      c = raw(timeout_ms);
      if (c < 0) return c;
      if (c == ZDLE) continue;  // a run of CAN: counted by raw(), cancels at five
      if (is_flow_control(c)) {
        if (++skipped > kMaxFlowControl) return kLineGarbled;
        continue;
      }
      break;
    }
    switch (c) {
      case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW: return kEndFlag | c;
      case ZRUB0: return 0x7F;
      case ZRUB1: return 0xFF;
      default:
        if ((c & 0x60) == 0x40) return c ^ 0x40;
        return kLineGarbled;
    }
  }
}

int ZReader::hex_byte(int timeout_ms) {
  int v = 0;
  for (int i = 0; i < 2; ++i) {
    int c = raw(timeout_ms);
    if (c < 0) return c;
    c &= 0x7F;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;  // tolerated
    else return kLineGarbled;
    v = (v << 4) | d;
  }
  return v;
}

int64_t GarbageWindowMs(const Session& s) {
  const uint64_t cps = s.Settings().cps ? s.Settings().cps : 960;
  const int64_t drain_ms = static_cast<int64_t>(kInFlightBytes * 1000 / cps);
  return drain_ms > kMinGarbageMs ? drain_ms : kMinGarbageMs;
}

int ZReader::Header(int timeout_ms, ZHeader& h) {
  int byte_ms = s_.BlockMs();
  uint64_t garbage = 0;
  const int64_t garbage_until = CurrentClock().MonotonicMs() + GarbageWindowMs(s_);
  auto too_much = [&] {
    return ++garbage > kMaxGarbage ||
           (garbage % kClockEvery == 0 && CurrentClock().MonotonicMs() > garbage_until);
  };
  for (;;) {
    int c = raw(timeout_ms);
    if (c < 0) return c;
    if ((c & 0x7F) != ZPAD) {
      if (too_much()) return kLineGarbled;
      ++skipped_;
      continue;
    }
    // ZPAD seen: more pads, then ZDLE and the kind. Pads and false starts
    // count as skipped bytes too, so that no stream of them keeps us here.
    do {
      if (too_much()) return kLineGarbled;
      c = raw(byte_ms);
    } while (c >= 0 && (c & 0x7F) == ZPAD);
    if (c < 0) {
      if (c == kLineTimedOut) return kLineGarbled;
      return c;
    }
    if (c != ZDLE) continue;
    c = raw(byte_ms);
    if (c < 0) return c == kLineTimedOut ? kLineGarbled : c;
    uint8_t b[9];
    if (c == ZBIN || c == ZBIN32) {
      bool is32 = c == ZBIN32;
      int n = is32 ? 9 : 7;
      for (int i = 0; i < n; ++i) {
        int d = zdl(byte_ms);
        if (d < 0) return d == kLineTimedOut ? kLineGarbled : d;
        if (d & kEndFlag) return kLineGarbled;
        b[i] = static_cast<uint8_t>(d);
      }
      if (is32) {
        uint32_t want = static_cast<uint32_t>(b[5]) | (static_cast<uint32_t>(b[6]) << 8) |
                        (static_cast<uint32_t>(b[7]) << 16) | (static_cast<uint32_t>(b[8]) << 24);
        if (Crc32({b, 5}) != want) return kLineGarbled;
      } else if (Crc16({b, 5}) != static_cast<uint16_t>((b[5] << 8) | b[6])) {
        return kLineGarbled;
      }
      crc32_ = is32;
    } else if (c == ZHEX) {
      for (int i = 0; i < 7; ++i) {
        int d = hex_byte(byte_ms);
        if (d < 0) return d == kLineTimedOut ? kLineGarbled : d;
        b[i] = static_cast<uint8_t>(d);
      }
      if (Crc16({b, 5}) != static_cast<uint16_t>((b[5] << 8) | b[6])) return kLineGarbled;
      // The CR LF after a hex header; a following XON is skipped by zdl().
      int e = s_.GetPort().Get(50);
      if (e == 0x0D || e == 0x8D) {
        e = s_.GetPort().Get(50);
        if (e != 0x0A && e != 0x8A && e >= 0) s_.GetPort().Unget();
      } else if (e >= 0) {
        s_.GetPort().Unget();
      }
      crc32_ = false;
    } else {
      continue;
    }
    h.type = b[0];
    for (int i = 0; i < 4; ++i) h.p[static_cast<size_t>(i)] = b[i + 1];
    return h.type;
  }
}

int ZReader::Subpacket(std::vector<uint8_t>& data) {
  data.clear();
  int byte_ms = s_.BlockMs();
  Port& port = s_.GetPort();
  uint8_t* w = buf_.data();
  size_t len = 0;  // bytes made, never more than kMaxSubpacket
  for (;;) {
    // Runs of plain bytes, and the common escapes between them (ZDLE and a
    // byte 40h..5Fh or C0h..DFh), are decoded straight from the port's
    // buffer; anything else goes byte by byte below.
    const uint8_t* p = nullptr;
    size_t avail = port.Buffered(p);
    size_t i = 0;  // bytes taken
    for (;;) {
      size_t run = copy_plain_run(p + i, std::min(avail - i, kMaxSubpacket - len), w + len);
      i += run;
      len += run;
      if (len < kMaxSubpacket && i + 1 < avail && p[i] == ZDLE && (p[i + 1] & 0x60) == 0x40) {
        w[len++] = p[i + 1] ^ 0x40;
        i += 2;
        continue;
      }
      break;
    }
    if (i > 0) {
      port.Consume(i);
      can_run_ = 0;
      continue;
    }
    int c = zdl(byte_ms);
    if (c < 0) return c;
    if (c & kEndFlag) {
      uint8_t end = static_cast<uint8_t>(c & 0xFF);
      uint8_t chk[4];
      int n = crc32_ ? 4 : 2;
      for (int k = 0; k < n; ++k) {
        int d = zdl(byte_ms);
        if (d < 0) return d;
        if (d & kEndFlag) return kLineGarbled;
        chk[k] = static_cast<uint8_t>(d);
      }
      std::span<const uint8_t> got(w, len);
      if (crc32_) {
        uint32_t want = static_cast<uint32_t>(chk[0]) | (static_cast<uint32_t>(chk[1]) << 8) |
                        (static_cast<uint32_t>(chk[2]) << 16) | (static_cast<uint32_t>(chk[3]) << 24);
        if (~Crc32Update(Crc32Run(got, kCrc32Start), end) != want) return kLineGarbled;
      } else if (Crc16Update(Crc16(got), end) != static_cast<uint16_t>((chk[0] << 8) | chk[1])) {
        return kLineGarbled;
      }
      data.assign(w, w + len);
      return end;
    }
    if (len >= kMaxSubpacket) return kLineGarbled;
    w[len++] = static_cast<uint8_t>(c);
  }
}

}  // namespace telmor::serial
