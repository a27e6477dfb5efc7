// ZMODEM: headers, ZDLE escaping, data subpackets, and the sender and the
// receiver of a batch.
//
// Header     ZPAD ZDLE 'A' type p0..p3 crc16(2, high first)          (binary)
//            ZPAD ZDLE 'C' type p0..p3 crc32(4, low first)           (binary)
//            ZPAD ZPAD ZDLE 'B' 14 hex digits CR LF|80h [XON]         (hex)
//            p0..p3: a file position, low byte first, or the flags
//            ZF3 ZF2 ZF1 ZF0 (ZF0 is p3).
// Subpacket  escaped data, ZDLE, end (ZCRCE 'h', ZCRCG 'i', ZCRCQ 'j',
//            ZCRCW 'k'), then the CRC of data and end byte, escaped.
// Escaped    ZDLE, then the byte XOR 40h: ZDLE itself, DLE, XON, XOFF and
//            their high-bit forms, CR after '@', and every control byte
//            when the receiver asks for it (ESCCTL).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial/session.h"

namespace telmor::serial {

enum ZFrame : int {
  ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
  ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14,
  ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18,
};

inline constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
inline constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k', ZRUB0 = 'l', ZRUB1 = 'm';
// ZRINIT capabilities (ZF0).
inline constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20, ESCCTL = 0x40,
                         ESC8 = 0x80;
inline constexpr uint8_t ZCBIN = 1;    // ZFILE ZF0: binary, no conversion
inline constexpr uint8_t ZCRESUM = 3;  // ZFILE ZF0: go on with the file the receiver holds part of

struct ZHeader {
  int type = 0;
  std::array<uint8_t, 4> p{};
  uint32_t Position() const {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  uint8_t Zf0() const { return p[3]; }
  static ZHeader At(int type, uint32_t pos) {
    return {type, {static_cast<uint8_t>(pos), static_cast<uint8_t>(pos >> 8), static_cast<uint8_t>(pos >> 16),
                   static_cast<uint8_t>(pos >> 24)}};
  }
  static ZHeader Flags(int type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0, uint8_t f3 = 0) {
    return {type, {f3, f2, f1, f0}};
  }
};

// Escapes bytes for the line; remembers the last byte sent for the CR-after-'@' rule.
class ZEscaper {
 public:
  explicit ZEscaper(bool escape_all_control = false) : all_ctl_(escape_all_control) {}
  void SetEscapeAllControl(bool on) { all_ctl_ = on; }
  void Put(uint8_t c, std::vector<uint8_t>& out);
  void Put(const uint8_t* p, size_t n, std::vector<uint8_t>& out);
  void Raw(uint8_t c, std::vector<uint8_t>& out) {
    out.push_back(c);
    last_ = c;
  }

 private:
  bool all_ctl_;
  uint8_t last_ = 0;
};

std::vector<uint8_t> ZmodemHexHeader(const ZHeader& h);
void ZmodemBinHeader(const ZHeader& h, bool crc32, ZEscaper& esc, std::vector<uint8_t>& out);
void ZmodemSubpacket(const uint8_t* data, size_t n, uint8_t end, bool crc32, ZEscaper& esc,
                      std::vector<uint8_t>& out);

// Reading headers and subpackets off the port.
// How long a stream without a valid header may go on before the reader
// calls it damage: at least a second, and never less than the line needs to
// carry what its buffers may still hold after a ZRPOS (a modem's and a
// relay's, up to 64 KiB each way) at the session's speed. On a slow line the
// data in flight takes minutes to drain, and every header given up on there
// would send another ZRPOS after it.
int64_t GarbageWindowMs(const Session& s);

class ZReader {
 public:
  static constexpr size_t kMaxSubpacket = 8192;

  explicit ZReader(Session& s) : s_(s) {}
  // Waits up to timeout_ms for a header; the type (>= 0) or a LineEnd.
  int Header(int timeout_ms, ZHeader& h);
  // Reads one subpacket (CRC as the last binary header had); the end byte
  // (ZCRCE..ZCRCW) or a LineEnd.
  int Subpacket(std::vector<uint8_t>& data);
  // The last header came with a CRC-32.
  bool UsesCrc32() const { return crc32_; }
  // Garbage bytes skipped while looking for a header, in all.
  uint64_t Skipped() const { return skipped_; }

 private:
  int raw(int timeout_ms);     // one line byte, counting CAN runs
  int zdl(int timeout_ms);     // one unescaped byte, or 0x100|end for ZDLE end, or a result
  int hex_byte(int timeout_ms);

  Session& s_;
  bool crc32_ = false;
  int can_run_ = 0;
  uint64_t skipped_ = 0;
  std::array<uint8_t, kMaxSubpacket> buf_;  // a subpacket as it is decoded
};

// Crash recovery on the sending side: a receiver that holds the first n
// bytes of a file from an earlier, cut transfer answers its offer with
// ZRPOS(n). Those bytes are the sender's only if the file is the very one
// sent then; where it may not be, the request ends the transfer as failed
// (kStatusResumeRefused), since a receiver that resumes takes no data but
// from the place it asked for.
struct ZmodemSendOptions {
  bool allow_resume = true;
};
struct ZmodemSendReport {
  uint32_t resumed_from = 0;   // where the last file sent began (0: from the start)
  uint32_t refused_at = 0;     // the place a refused request asked for
};

// Sends the files; a `TransferStatusCode`.
int ZmodemSend(Session& s, const std::vector<std::string>& paths, const ZmodemSendOptions& options = {},
               ZmodemSendReport* report = nullptr);
// Crash recovery on the receiving side: a sender that offers a file again
// with the resume option (ZCRESUM in its ZFILE: lrzsz's sz --resume) is
// answered with ZRPOS(n) when the first n bytes of that name are held from
// an earlier, cut transfer, and goes on from there. The held bytes lie
// outside the receive directory (`held` finds them by the base name
// offered) and are copied in first, so the held file stays as it was until
// the new one is whole. Held bytes longer than the file offered are not
// its start: it comes from the beginning. Whether the bytes held belong to
// the file now sent is for the file's own checks to say.
struct ZmodemReceiveOptions {
  std::function<std::string(const std::string& base_name)> held;  // a path, "" for none
  bool keep_partial = false;  // a file cut part way stays in the receive directory
};
struct ZmodemReceiveReport {
  uint32_t resumed_from = 0;  // where the last file received went on from (0: the start)
  std::string partial;        // the file a failed transfer left there, when kept
};

// Receives files into dir under their base names; `received` gets the stored paths.
int ZmodemReceive(Session& s, const std::string& dir, std::vector<std::string>* received,
                  const ZmodemReceiveOptions& options = {}, ZmodemReceiveReport* report = nullptr);

}  // namespace telmor::serial
