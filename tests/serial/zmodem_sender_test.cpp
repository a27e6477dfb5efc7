// Our ZMODEM sender against a scripted receiver on a memory line: which
// frames it puts on the wire on a clean line and after damage, and how long
// it waits for answers while output is still queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial/crc.h"
#include "platform/serial/serial_service.h"
#include "platform/serial/zmodem.h"
#include "line_output.h"
#include "support/scratch.h"

namespace telmor::serial {
namespace {

using test::ScratchDir;

struct FakeTime {
  FakeClock clock;
  FakeTime() { SetClockSource(&clock); }
  ~FakeTime() { SetClockSource(nullptr); }
};

std::string random_data(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A receiver that decodes the sender's bytes as they are written, records
// every frame with the fake time it was seen, and answers through `on_frame`.
class ScriptedReceiver {
 public:
  struct Frame {
    int type;           // header type, or -1 for a data subpacket
    uint32_t position;  // header position; for a subpacket, the file position after it
    uint8_t end = 0;    // subpacket end byte
    size_t length = 0;  // subpacket data bytes
    int64_t at_ms = 0;
  };
  std::vector<Frame> frames;
  std::string data;  // the file as the subpackets carry it
  std::function<void(ScriptedReceiver&, const Frame&)> on_frame;
  int oo = 0;  // 'O' bytes after the last header

  explicit ScriptedReceiver(MemoryLine& line) : line_(line) {
    line.OnWrite([this](MemoryLine&, const std::vector<uint8_t>& chunk) {
      for (uint8_t b : chunk) take(b);
    });
  }
  void send(const ZHeader& h) { line_.Feed(ZmodemHexHeader(h)); }
  size_t count(int type) const {
    size_t n = 0;
    for (const auto& f : frames) n += f.type == type;
    return n;
  }
  size_t count_end(uint8_t end) const {
    size_t n = 0;
    for (const auto& f : frames) n += f.type == -1 && f.end == end;
    return n;
  }

 private:
  enum State { kSeek, kPad, kKind, kHex, kBin, kSub, kCrc };
  void take(uint8_t b) {
    if (state_ == kBin || state_ == kSub || state_ == kCrc) {
      if (b == 0x11 || b == 0x13) return;  // flow control bytes are not data
      if (b == ZDLE && !escaped_) {
        escaped_ = true;
        return;
      }
      if (escaped_) {
        escaped_ = false;
        if (state_ == kSub && (b == ZCRCE || b == ZCRCG || b == ZCRCQ || b == ZCRCW)) {
          end_ = b;
          state_ = kCrc;
          crc_left_ = 4;
          return;
        }
        b ^= 0x40;
      }
    }
    switch (state_) {
      case kSeek:
        if (b == ZPAD) state_ = kPad;
        else if (b == 'O') ++oo;
        break;
      case kPad:
        if (b == ZDLE) state_ = kKind;
        else if (b != ZPAD) state_ = kSeek;
        break;
      case kKind:
        acc_.clear();
        state_ = b == ZHEX ? kHex : b == ZBIN32 ? kBin : kSeek;
        break;
      case kHex:
        acc_.push_back(b);
        if (acc_.size() == 14) {
          uint8_t v[5];
          for (int i = 0; i < 5; ++i) v[i] = static_cast<uint8_t>(std::stoi(acc_.substr(2 * i, 2), nullptr, 16));
          header(v);
        }
        break;
      case kBin:
        acc_.push_back(static_cast<char>(b));
        if (acc_.size() == 9) {
          uint8_t v[5];
          for (int i = 0; i < 5; ++i) v[i] = static_cast<uint8_t>(acc_[static_cast<size_t>(i)]);
          header(v);
        }
        break;
      case kSub:
        sub_.push_back(static_cast<char>(b));
        break;
      case kCrc:
        if (--crc_left_ == 0) subpacket();
        break;
    }
  }
  void header(const uint8_t* v) {
    Frame f{v[0], static_cast<uint32_t>(v[1]) | (static_cast<uint32_t>(v[2]) << 8) |
                      (static_cast<uint32_t>(v[3]) << 16) | (static_cast<uint32_t>(v[4]) << 24)};
    f.at_ms = CurrentClock().MonotonicMs();
    state_ = (f.type == ZFILE || f.type == ZDATA) ? kSub : kSeek;
    if (f.type == ZDATA) pos_ = f.position;
    in_file_info_ = f.type == ZFILE;
    sub_.clear();
    oo = 0;
    frames.push_back(f);
    if (on_frame) on_frame(*this, frames.back());
  }
  void subpacket() {
    Frame f{-1, 0, end_, sub_.size(), CurrentClock().MonotonicMs()};
    if (!in_file_info_) {
      if (data.size() > pos_) data.resize(pos_);
      data += sub_;
      pos_ += static_cast<uint32_t>(sub_.size());
    }
    f.position = pos_;
    sub_.clear();
    state_ = (end_ == ZCRCE || end_ == ZCRCW) ? kSeek : kSub;
    frames.push_back(f);
    if (on_frame) on_frame(*this, frames.back());
  }

  MemoryLine& line_;
  State state_ = kSeek;
  bool escaped_ = false;
  bool in_file_info_ = false;
  std::string acc_, sub_;
  uint8_t end_ = 0;
  int crc_left_ = 0;
  uint32_t pos_ = 0;
};

// The usual answers of a streaming receiver (as rz: full duplex, overlapped
// I/O, CRC-32, no buffer limit).
void answer_like_rz(ScriptedReceiver& rx, const ScriptedReceiver::Frame& f) {
  if (f.type == ZRQINIT) rx.send(ZHeader::Flags(ZRINIT, CANFDX | CANOVIO | CANFC32));
  if (f.type == -1 && f.end == ZCRCW && rx.frames.size() >= 2 && rx.frames[rx.frames.size() - 2].type == ZFILE)
    rx.send(ZHeader::At(ZRPOS, 0));
  if (f.type == -1 && (f.end == ZCRCQ || (f.end == ZCRCW && f.position > 0))) rx.send(ZHeader::At(ZACK, f.position));
  if (f.type == ZEOF) rx.send(ZHeader::Flags(ZRINIT, CANFDX | CANOVIO | CANFC32));
  if (f.type == ZFIN) rx.send(ZHeader::At(ZFIN, 0));
}

TEST(ZmodemSender, CleanLineStreamsWithoutAcknowledgementRequests) {
  FakeTime t;
  ScratchDir dir;
  std::string file = random_data(200 * 1024 + 17);
  test::WriteFile(dir / "pkt.qwk", file);
  MemoryLine line;
  ScriptedReceiver rx(line);
  rx.on_frame = answer_like_rz;
  SerialService svc(line);
  auto r = svc.Send(Protocol::kZmodem, {dir / "pkt.qwk"});
  ASSERT_EQ(r.status, kStatusOk);
  EXPECT_EQ(rx.data, file);
  // The session opens with the ZRQINIT header itself, nothing before it.
  ASSERT_GE(line.Output().size(), 6u);
  EXPECT_EQ(std::string(line.Output().begin(), line.Output().begin() + 6), std::string("**\x18" "B00"));
  // One ZDATA, 1024-byte subpackets streaming to a single ZCRCE, nothing
  // that asks the receiver to answer on the way; one ZEOF, one ZFIN, "OO".
  EXPECT_EQ(rx.count(ZFILE), 1u);
  EXPECT_EQ(rx.count(ZDATA), 1u);
  EXPECT_EQ(rx.count_end(ZCRCQ), 0u);
  EXPECT_EQ(rx.count_end(ZCRCW), 1u);  // the file information only
  EXPECT_EQ(rx.count_end(ZCRCE), 1u);
  EXPECT_EQ(rx.count_end(ZCRCG), 200u);
  for (const auto& f : rx.frames) {
    if (f.type == -1 && f.end == ZCRCG) {
      EXPECT_EQ(f.length, 1024u);
    }
  }
  EXPECT_EQ(rx.count(ZEOF), 1u);
  EXPECT_EQ(rx.count(ZFIN), 1u);
  EXPECT_EQ(rx.oo, 2);
}

TEST(ZmodemSender, AfterAZrposItAsksForAcknowledgementsAndKeepsAWindow) {
  FakeTime t;
  ScratchDir dir;
  std::string file = random_data(300 * 1024);
  test::WriteFile(dir / "pkt.qwk", file);
  MemoryLine line;
  ScriptedReceiver rx(line);
  bool sent_back = false;
  size_t frames_before = 0;
  rx.on_frame = [&](ScriptedReceiver& r, const ScriptedReceiver::Frame& f) {
    answer_like_rz(r, f);
    // Damage at 20 KB: the receiver asks again from 8 KB.
    if (!sent_back && f.type == -1 && f.position >= 20 * 1024) {
      sent_back = true;
      frames_before = r.frames.size();
      r.send(ZHeader::At(ZRPOS, 8192));
    }
  };
  SerialService svc(line);
  auto r = svc.Send(Protocol::kZmodem, {dir / "pkt.qwk"});
  ASSERT_EQ(r.status, kStatusOk);
  EXPECT_EQ(rx.data, file);
  ASSERT_TRUE(sent_back);
  // No acknowledgement was asked for before the damage; after it one every
  // 16 KB or sooner, so no more than 64 KB is ever unacknowledged.
  uint32_t last_ack_point = 0;
  bool resumed = false;
  size_t after = 0;
  for (size_t i = 0; i < rx.frames.size(); ++i) {
    const auto& f = rx.frames[i];
    if (i < frames_before) {
      EXPECT_FALSE(f.type == -1 && f.end == ZCRCQ) << "frame " << i;
      continue;
    }
    if (f.type == ZDATA) {
      EXPECT_EQ(f.position, 8192u);
      resumed = true;
      last_ack_point = f.position;
    }
    if (!resumed || f.type != -1) continue;
    EXPECT_LE(f.position - last_ack_point, 16u * 1024) << "frame " << i;
    if (f.end == ZCRCQ || f.end == ZCRCW || f.end == ZCRCE) {
      last_ack_point = f.position;
      after += f.end == ZCRCQ;
    }
  }
  EXPECT_TRUE(resumed);
  EXPECT_GE(after, (300u - 8u) / 16u - 1u);
  EXPECT_EQ(rx.count(ZEOF), 1u);
}

// The receiver finds every tenth data subpacket damaged and asks for it
// again: far more errors than any count per file would allow, and the file
// still arrives. After each ZRPOS one subpacket at a time is in flight.
TEST(ZmodemSender, ALongFileOnASteadilyNoisyLineArrives) {
  FakeTime t;
  ScratchDir dir;
  std::string file = random_data(2 * 1024 * 1024 + 5);
  test::WriteFile(dir / "pkt.qwk", file);
  MemoryLine line;
  ScriptedReceiver rx(line);
  int seen = 0, rewinds = 0;
  rx.on_frame = [&](ScriptedReceiver& r, const ScriptedReceiver::Frame& f) {
    if (f.type == -1 && f.position > 0 && f.end != ZCRCE && ++seen % 10 == 0) {
      ++rewinds;
      r.send(ZHeader::At(ZRPOS, f.position - static_cast<uint32_t>(f.length)));
      return;
    }
    answer_like_rz(r, f);
  };
  SerialService svc(line);
  int errors = 0;
  svc.SetStatusHook([&](const TransferStatus& st, bool, bool) { errors = st.total_errors; });
  auto r = svc.Send(Protocol::kZmodem, {dir / "pkt.qwk"});
  ASSERT_EQ(r.status, kStatusOk);
  EXPECT_TRUE(rx.data == file);
  EXPECT_GT(rewinds, 100);
  EXPECT_EQ(errors, rewinds);
  // Once damaged, never more than one subpacket beyond what was acknowledged.
  bool damaged = false;
  uint32_t acked = 0;
  for (const auto& f : rx.frames) {
    if (f.type == ZRPOS) continue;
    if (f.type == ZDATA) {
      damaged = damaged || f.position > 0;
      acked = f.position;
    }
    if (!damaged || f.type != -1) continue;
    EXPECT_LE(f.position - acked, 1024u);
    acked = f.position;
  }
  EXPECT_EQ(rx.count(ZEOF), 1u);
}

// A line where every data subpacket is damaged: the receiver asks for the
// same position again and again. The sender gives up after its bound of
// attempts without progress, halving its subpackets on the way, and ends
// with the cancel and the abort in the log.
TEST(ZmodemSender, TheSamePositionAskedForAgainAndAgainIsGivenUp) {
  FakeTime t;
  ScratchDir dir;
  test::WriteFile(dir / "pkt.qwk", random_data(100 * 1024));
  MemoryLine line;
  ScriptedReceiver rx(line);
  rx.on_frame = [&](ScriptedReceiver& r, const ScriptedReceiver::Frame& f) {
    if (f.type == -1 && f.end != ZCRCW && f.length > 0) {
      r.send(ZHeader::At(ZRPOS, 4096));
      return;
    }
    if (f.type == -1 && f.end == ZCRCW) {
      r.send(ZHeader::At(ZRPOS, 4096));  // the file information: resume at 4 KB
      return;
    }
    answer_like_rz(r, f);
  };
  SerialService svc(line);
  std::vector<LogEvent> log;
  svc.SetLogHook([&](const TransferStatus&, LogEvent e) { log.push_back(e); });
  auto r = svc.Send(Protocol::kZmodem, {dir / "pkt.qwk"});
  EXPECT_EQ(r.status, kStatusTooManyErrors);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), LogEvent::kTransmitFailed);
  EXPECT_EQ(rx.count(ZDATA), 17u);  // the first frame and 16 more attempts
  size_t smallest = 1u << 20;
  for (const auto& f : rx.frames) {
    if (f.type == -1 && f.length > 0 && f.end != ZCRCW) smallest = std::min(smallest, f.length);
  }
  EXPECT_EQ(smallest, 128u);
  EXPECT_TRUE(HasCancel(line.Output()));
  EXPECT_LT(CurrentClock().MonotonicMs(), 60000);  // answers came at once: no waiting for time-outs
}

TEST(ZmodemSender, LateZrinitsAfterARepeatedZeofBringOneZfin) {
  FakeTime t;
  ScratchDir dir;
  test::WriteFile(dir / "pkt.qwk", random_data(3000));
  MemoryLine line;
  ScriptedReceiver rx(line);
  rx.on_frame = [](ScriptedReceiver& r, const ScriptedReceiver::Frame& f) {
    if (f.type == ZEOF) {
      // As rz answers a ZEOF that arrived twice: two ZRINITs.
      r.send(ZHeader::Flags(ZRINIT, CANFDX | CANOVIO | CANFC32));
      r.send(ZHeader::Flags(ZRINIT, CANFDX | CANOVIO | CANFC32));
      return;
    }
    answer_like_rz(r, f);
  };
  SerialService svc(line);
  auto r = svc.Send(Protocol::kZmodem, {dir / "pkt.qwk"});
  ASSERT_EQ(r.status, kStatusOk);
  EXPECT_EQ(rx.count(ZFIN), 1u);
  EXPECT_EQ(rx.oo, 2);
}

// Output still on its way must reach the receiver before it can answer.
// The sender counts every byte it wrote as taking 1/cps seconds; a line
// that tells of a longer queue of its own is believed. At 960 characters
// per second, the 5 KB of data add about 5.3 s to the wait for the answer
// to ZEOF before it is sent again, and 19200 bytes queued add 20 s.
TEST(ZmodemSender, WaitForTheZeofAnswerAllowsForOutputOnItsWay) {
  for (size_t queued : {size_t{0}, size_t{19200}}) {
    SCOPED_TRACE(queued);
    FakeTime t;
    ScratchDir dir;
    test::WriteFile(dir / "pkt.qwk", random_data(5000));
    MemoryLine line;
    ScriptedReceiver rx(line);
    size_t out_at_start = 0, out_at_eof = 0;
    rx.on_frame = [&](ScriptedReceiver& r, const ScriptedReceiver::Frame& f) {
      if (f.type == ZEOF) {
        line.SetQueued(queued);  // the data is still on its way
        if (r.count(ZEOF) < 2) {
          out_at_eof = line.Output().size();
          return;  // the first ZEOF goes unanswered
        }
      }
      if (f.type == -1 && f.end == ZCRCW) out_at_start = line.Output().size();  // the file information
      answer_like_rz(r, f);
    };
    SerialService svc(line);
    ProtocolSettings st;
    st.cps = 960;
    svc.SetSettings(st);
    auto r = svc.Send(Protocol::kZmodem, {dir / "pkt.qwk"});
    ASSERT_EQ(r.status, kStatusOk);
    std::vector<int64_t> eofs;
    for (const auto& f : rx.frames) {
      if (f.type == ZEOF) eofs.push_back(f.at_ms);
    }
    ASSERT_EQ(eofs.size(), 2u);
    int64_t gap = eofs[1] - eofs[0];
    int64_t written_ms = static_cast<int64_t>(out_at_eof - out_at_start) * 1000 / 960;
    int64_t queued_ms = static_cast<int64_t>(queued) * 1000 / 960;
    int64_t want = 10000 + std::max(written_ms, queued_ms);
    EXPECT_GT(written_ms, 5000);
    EXPECT_GE(gap, want - 50);
    EXPECT_LE(gap, want + 1000);
  }
}

}  // namespace
}  // namespace telmor::serial

namespace telmor::serial {
namespace {

// A receiver that holds the first bytes of a file of the offered name asks
// for the rest in its answer to the offer. Where the sender may resume, it
// sends from there and tells where it began; where it may not (the bytes
// may be another file's), or the receiver claims more than the file holds,
// the transfer ends as failed with the cancel and no data.
TEST(ZmodemSender, AResumeAskedForInTheAnswerToTheOffer) {
  const std::string file = random_data(20000);
  const struct {
    const char* what;
    bool allow;
    uint32_t ask;
    int status;
    uint32_t resumed;  // resumed_from
    uint32_t refused;  // resume_refused_at
  } cases[] = {
      {"resume allowed", true, 12000, kStatusOk, 12000, 0},
      {"resume refused", false, 12000, kStatusResumeRefused, 0, 12000},
      {"from the start, resume not allowed", false, 0, kStatusOk, 0, 0},
      {"more than the file holds", true, 30000, kStatusResumeRefused, 0, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTime t;
    ScratchDir dir;
    test::WriteFile(dir / "pkt.qwk", file);
    MemoryLine line;
    ScriptedReceiver rx(line);
    rx.on_frame = [&](ScriptedReceiver& r, const ScriptedReceiver::Frame& f) {
      if (f.type == -1 && f.end == ZCRCW && r.frames.size() >= 2 &&
          r.frames[r.frames.size() - 2].type == ZFILE) {
        r.send(ZHeader::At(ZRPOS, c.ask));
        return;
      }
      answer_like_rz(r, f);
    };
    SerialService svc(line);
    std::vector<LogEvent> log;
    svc.SetLogHook([&](const TransferStatus&, LogEvent e) { log.push_back(e); });
    auto r = svc.Send(Protocol::kZmodem, {dir / "pkt.qwk"}, c.allow);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.resumed_from, c.resumed);
    EXPECT_EQ(r.resume_refused_at, c.refused);
    ASSERT_FALSE(log.empty());
    if (c.status == kStatusOk) {
      EXPECT_EQ(rx.data, file.substr(c.ask));
      EXPECT_EQ(log.back(), LogEvent::kFileSent);
    } else {
      EXPECT_EQ(rx.count(ZDATA), 0u);
      EXPECT_TRUE(rx.data.empty());
      EXPECT_EQ(log.back(), LogEvent::kTransmitFailed);
      EXPECT_TRUE(HasCancel(line.Output()));
    }
  }
}

}  // namespace
}  // namespace telmor::serial
