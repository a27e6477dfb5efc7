// The ZMODEM receiver.
#include "platform/serial/zmodem.h"

#include <algorithm>
#include <optional>

#include "platform/clock.h"
#include "platform/serial/receive_name.h"
#include "platform/serial/zmodem_link.h"

namespace telmor::serial {
namespace {

constexpr int kMaxTries = 10;   // silences and damaged headers in a row
constexpr int kMaxErrors = 30;  // damaged subpackets in a row, without progress
constexpr int kHeaderWaitMs = 10000;
// Noise without a valid header in it: once it has gone on for three of the
// reader's garbage windows (at least 3 s; on a slow line as long as the data
// still in flight after a ZRPOS needs to drain, see GarbageWindowMs) or
// brought this many bytes since the first damaged header, the sender is
// given up on. lrzsz's rz also bounds it by the line's speed: it gives up on
// random bytes after about 3.5 s on a fast line.
constexpr int kNoiseWindows = 3;
constexpr uint64_t kMaxNoiseBytes = 4u * 1024 * 1024;

bool fatal(int r) { return r == kLineLost || r == kLineAborted || r == kLineCancelled; }

// ---- receiver

constexpr uint8_t kOurCaps = CANFDX | CANOVIO | CANFC32;

bool send_zrinit(ZLink& l) { return l.Hex(ZHeader::Flags(ZRINIT, kOurCaps)); }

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

// Copies the held start of a file into the one being received; the bytes
// copied, 0 when there is nothing to go on from (no held file, an empty
// one, one longer than the file offered or past the cap) or the copy fails.
uint64_t take_held(ReceivedFile& out, const std::string& held, const FileInfo& offered) {
  if (held.empty()) return 0;
  SourceFile in;
  if (!in.Open(held)) return 0;
  const uint64_t size = in.Size();
  if (size == 0 || size > kReceivedFileCap || size > 0xFFFFFFFFu || (offered.has_size && size > offered.size))
    return 0;
  std::vector<uint8_t> buf(65536);
  uint64_t at = 0;
  while (at < size) {
    const long n = in.ReadAt(at, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at)));
    if (n <= 0 || !out.Write(buf.data(), static_cast<size_t>(n))) {
      out.Truncate(0);
      return 0;
    }
    at += static_cast<uint64_t>(n);
  }
  return at;
}

}  // namespace

int ZmodemReceive(Session& s, const std::string& dir, std::vector<std::string>* received,
                  const ZmodemReceiveOptions& options, ZmodemReceiveReport* report) {
  ZLink l(s);
  Port& port = s.GetPort();
  s.Status().block_check = kCheckCrc32;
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
  int budget_ms = s.HandshakeMs() * (s.Settings().handshake_tries > 0 ? s.Settings().handshake_tries : 1);
  bool started = false;
  int64_t noise_since_ms = -1;   // the first damaged header since a valid one
  uint64_t noise_from_bytes = 0;  // the reader's skipped count then

  std::optional<std::string> refused;  // the sent name of the file last skipped
  auto fail = [&](int code) {
    // The abort line names the file it cut short; with none open it names
    // none, so a file already logged as skipped or received is not logged
    // a second time.
    if (!in_file) {
      s.Status().path_name.clear();
    } else if (options.keep_partial && out.Size() > 0) {
      // What arrived of a file cut part way is kept when asked for: every
      // byte of it passed its subpacket's check, in order, so it is the
      // start of the file the sender sent.
      const std::string path = out.Path();
      out.Keep();
      if (report) report->partial = path;
    } else {
      out.Discard();
    }
    in_file = false;
    s.Log(LogEvent::kReceiveFailed);
    if (code != kStatusCancelledRemote && !port.Lost()) l.Cancel();
    return code;
  };
  auto resync = [&]() {
    // Damage or silence: ask for the data again from what we have.
    if (in_file) l.Hex(ZHeader::At(ZRPOS, pos));
    else send_zrinit(l);
  };

  for (;;) {
    ZHeader h;
    int wait = started ? kHeaderWaitMs : (budget_ms < kHeaderWaitMs ? budget_ms : kHeaderWaitMs);
    int t = l.Header(wait > 0 ? wait : 1, h);
    if (t == kLineGarbled) {
      const int64_t now = CurrentClock().MonotonicMs();
      if (noise_since_ms < 0) {
        noise_since_ms = now;
        noise_from_bytes = l.Reader().Skipped();
      } else if (now - noise_since_ms > kNoiseWindows * GarbageWindowMs(s) ||
                 l.Reader().Skipped() - noise_from_bytes > kMaxNoiseBytes) {
        return fail(kStatusTooManyErrors);
      }
    }
    if (t == kLineTimedOut || t == kLineGarbled) {
      if (!started && t == kLineTimedOut) {
        budget_ms -= wait;
        if (budget_ms <= 0) return fail(kStatusTimedOut);
      } else if (++silences > kMaxTries) {
        return fail(t == kLineTimedOut ? kStatusTimedOut : kStatusTooManyErrors);
      }
      resync();
      continue;
    }
    if (fatal(t)) return fail(StatusOf(t));
    noise_since_ms = -1;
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
        int e = l.Reader().Subpacket(data);  // the attention string: not needed
        if (fatal(e)) return fail(StatusOf(e));
        if (e < 0) send_zrinit(l);
        else l.Hex(ZHeader::At(ZACK, 1));
        break;
      }
      case ZFILE: {
        int e = l.Reader().Subpacket(data);
        if (fatal(e)) return fail(StatusOf(e));
        if (e < 0) {
          l.Hex(ZHeader::At(ZNAK, 0));
          break;
        }
        FileInfo fi = parse_file_info(data);
        if (in_file && fi.name == current) {  // the same ZFILE again
          l.Hex(ZHeader::At(ZRPOS, pos));
          break;
        }
        if (!in_file && refused == fi.name) {  // a skipped offer again: skipped, not logged again
          l.Hex(ZHeader::At(ZSKIP, 0));
          break;
        }
        if (in_file) {  // the sender moved on from a file we still had open
          out.Discard();
          in_file = false;
          s.Log(LogEvent::kReceiveFailed);
        }
        s.StartFile(PrintableName(fi.name), static_cast<uint32_t>(fi.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : fi.size), 1024);
        std::string base = ReceivedBaseName(fi.name);
        s.Status().path_name = base.empty() ? PrintableName(fi.name) : base;
        if (base.empty() || (fi.has_size && fi.size > kReceivedFileCap) || !out.Open(dir, base)) {
          s.Log(LogEvent::kReceiveSkipped);
          refused = fi.name;
          l.Hex(ZHeader::At(ZSKIP, 0));
          break;
        }
        refused.reset();
        in_file = true;
        current = fi.name;
        pos = 0;
        errors = 0;
        if (h.Zf0() == ZCRESUM && options.held) {
          pos = static_cast<uint32_t>(take_held(out, options.held(base), fi));
          if (pos > 0) {
            s.Status().start_position = pos;
            s.Moved(pos);
          }
        }
        if (report) report->resumed_from = pos;
        l.Hex(ZHeader::At(ZRPOS, pos));
        break;
      }
      case ZDATA: {
        if (!in_file) {
          // Data for a file we skipped or never opened: say so again.
          l.Hex(ZHeader::At(ZSKIP, 0));
          break;
        }
        if (h.Position() != pos) {
          if (++errors > kMaxErrors) return fail(kStatusTooManyErrors);
          l.Hex(ZHeader::At(ZRPOS, pos));
          break;
        }
        for (;;) {
          int e = l.Reader().Subpacket(data);
          if (e < 0) {
            if (fatal(e)) return fail(StatusOf(e));
            s.BlockError();
            if (++errors > kMaxErrors) return fail(kStatusTooManyErrors);
            l.Hex(ZHeader::At(ZRPOS, pos));
            break;
          }
          if (static_cast<uint64_t>(pos) + data.size() > kReceivedFileCap) {
            out.Discard();
            in_file = false;
            s.Log(LogEvent::kReceiveSkipped);
            refused = current;
            l.Hex(ZHeader::At(ZSKIP, 0));
            break;
          }
          if (!data.empty() && !out.Write(data.data(), data.size())) return fail(kStatusFileError);
          pos += static_cast<uint32_t>(data.size());
          errors = 0;
          s.BlockOk();
          s.Moved(pos);
          if (port.Aborted()) return fail(kStatusAborted);
          if (e == ZCRCW || e == ZCRCQ) l.Hex(ZHeader::At(ZACK, pos));
          if (e == ZCRCW || e == ZCRCE) break;
        }
        break;
      }
      case ZEOF:
        // A ZEOF at another position may have left before our ZRPOS: wait.
        if (!in_file) {
          send_zrinit(l);
        } else if (h.Position() == pos) {
          std::string path = out.Path();
          in_file = false;
          if (!out.Keep()) return fail(kStatusFileError);
          ++stored;
          if (received) received->push_back(path);
          s.Log(LogEvent::kFileReceived);
          send_zrinit(l);
        }
        break;
      case ZFIN: {
        if (in_file) {
          out.Discard();
          in_file = false;
          s.Log(LogEvent::kReceiveFailed);
        }
        l.Hex(ZHeader::At(ZFIN, 0));
        // "OO" ends it; a sender that leaves it out is no error.
        for (int i = 0; i < 2; ++i) {
          int c = port.Get(1000);
          if (c != 'O') break;
        }
        port.Drain();
        return stored > 0 ? kStatusOk : kStatusNoFile;
      }
      case ZCHALLENGE:
        l.Hex(ZHeader{ZACK, h.p});
        break;
      case ZFREECNT:
        l.Hex(ZHeader::At(ZACK, 0xFFFFFFFFu));
        break;
      case ZCOMMAND: {
        // Commands from the far end are never run.
        int e = l.Reader().Subpacket(data);
        if (fatal(e)) return fail(StatusOf(e));
        l.Hex(ZHeader::At(ZCOMPL, 1));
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
