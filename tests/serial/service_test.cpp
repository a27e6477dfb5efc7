// The SerialService on fake lines: time-outs, aborts, carrier loss, the cap
// and refused names, and the status and log hooks.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/serial/serial_service.h"
#include "platform/serial/xmodem.h"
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

TEST(SerialServiceTimeouts, SilentPeerEndsEachProtocolAfterItsWaits) {
  ScratchDir dir;
  test::WriteFile(dir / "a.bin", "data");
  struct Case {
    Protocol p;
    bool send;
    int64_t min_ms, max_ms;  // fake time spent before giving up
  } cases[] = {
      // 2 handshake tries of 546 ticks (30 s) each.
      {Protocol::kXmodem, true, 59000, 61000},
      {Protocol::kYmodem, true, 59000, 61000},
      {Protocol::kXmodem, false, 59000, 61000},
      {Protocol::kYmodem, false, 59000, 61000},
      {Protocol::kZmodem, false, 59000, 61000},
      // The sender repeats ZRQINIT every 10 s, ten times.
      {Protocol::kZmodem, true, 100000, 120000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ProtocolLabel(c.p)) + (c.send ? " send" : " receive"));
    FakeTime t;
    MemoryLine line;
    SerialService svc(line);
    std::vector<LogEvent> events;
    svc.SetLogHook([&](const TransferStatus&, LogEvent e) { events.push_back(e); });
    auto r = c.send ? svc.Send(c.p, {dir / "a.bin"}) : svc.Receive(c.p, dir.Path(), "X.REP");
    EXPECT_EQ(r.status, kStatusTimedOut);
    EXPECT_EQ(svc.Status(), kStatusTimedOut);
    EXPECT_GE(t.clock.MonotonicMs(), c.min_ms);
    EXPECT_LE(t.clock.MonotonicMs(), c.max_ms);
    EXPECT_TRUE(HasCancel(line.Output()));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), c.send ? LogEvent::kTransmitStart : LogEvent::kReceiveStart);
    EXPECT_EQ(events.back(), c.send ? LogEvent::kTransmitFailed : LogEvent::kReceiveFailed);
    EXPECT_FALSE(test::FileExists(dir / "X.REP"));
  }
}

TEST(SerialServiceTimeouts, XmodemReceiverFallsBackToTheSumAfterThreeTries) {
  ScratchDir dir;
  FakeTime t;
  MemoryLine line;
  SerialService svc(line);
  svc.Receive(Protocol::kXmodem, dir.Path(), "X.REP");
  std::string out(line.Output().begin(), line.Output().end());
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.substr(0, 3), "CCC");
  EXPECT_EQ(out[3], '\x15');
}

TEST(SerialServiceAbort, AbortTestAndCarrierLossStopTheTransfer) {
  ScratchDir dir;
  test::WriteFile(dir / "a.bin", std::string(5000, 'a'));
  for (Protocol p : {Protocol::kXmodem, Protocol::kYmodem, Protocol::kZmodem}) {
    SCOPED_TRACE(ProtocolLabel(p));
    {
      FakeTime t;
      MemoryLine line;
      SerialService svc(line);
      int polls = 0;
      svc.SetAbortCheck([&] { return ++polls > 3; });
      auto r = svc.Receive(p, dir.Path(), "X.REP");
      EXPECT_EQ(r.status, kStatusAborted);
      EXPECT_LT(t.clock.MonotonicMs(), 2000);  // polled while waiting, not after
      EXPECT_TRUE(HasCancel(line.Output()));
    }
    {
      FakeTime t;
      MemoryLine line;
      line.Cut();
      SerialService svc(line);
      std::vector<LogEvent> events;
      svc.SetLogHook([&](const TransferStatus&, LogEvent e) { events.push_back(e); });
      auto r = svc.Send(p, {dir / "a.bin"});
      EXPECT_EQ(r.status, kStatusCarrierLost);
      EXPECT_EQ(events.back(), LogEvent::kTransmitFailed);
    }
  }
}

TEST(SerialServiceAbort, PeerCancelIsReported) {
  ScratchDir dir;
  test::WriteFile(dir / "a.bin", "x");
  FakeTime t;
  MemoryLine line;
  line.Feed(std::string("\x18\x18\x18\x18\x18\x18\x18\x18"));
  SerialService svc(line);
  EXPECT_EQ(svc.Send(Protocol::kXmodem, {dir / "a.bin"}).status, kStatusCancelledRemote);
}

// A ZMODEM sender's offer of a file (ZFILE with its name and size), as
// the line brings it.
void feed_offer(MemoryLine& line, const std::string& name, const std::string& size) {
  ZEscaper esc;
  std::vector<uint8_t> w;
  ZmodemBinHeader(ZHeader::Flags(ZFILE, ZCBIN), true, esc, w);
  std::string info = name + std::string(1, '\0') + size + " 0 100644";
  info.push_back('\0');
  ZmodemSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), ZCRCW, true, esc, w);
  line.Feed(w);
}

// The data of an offered file of three bytes, "abc", and its ZEOF.
void feed_abc(MemoryLine& line) {
  ZEscaper esc;
  std::vector<uint8_t> w;
  ZmodemBinHeader(ZHeader::At(ZDATA, 0), true, esc, w);
  ZmodemSubpacket(reinterpret_cast<const uint8_t*>("abc"), 3, ZCRCE, true, esc, w);
  ZmodemBinHeader(ZHeader::At(ZEOF, 3), true, esc, w);
  line.Feed(w);
}

// A ZMODEM sender played by hand: one file offered with a huge size, one
// with a refused name, then the end of the session.
TEST(ZmodemReceiver, SkipsRefusedNamesAndOversizeFilesAndGoesOn) {
  ScratchDir dir;
  FakeTime t;
  MemoryLine line;
  feed_offer(line, "big.rep", "100000000");
  feed_offer(line, "\x1b[2J", "5");
  feed_offer(line, "../ok.rep", "3");
  feed_abc(line);
  line.Feed(ZmodemHexHeader(ZHeader::At(ZFIN, 0)));
  line.Feed(std::string("OO"));
  SerialService svc(line);
  std::vector<std::pair<LogEvent, std::string>> events;
  svc.SetLogHook([&](const TransferStatus& s, LogEvent e) { events.push_back({e, s.path_name}); });
  auto r = svc.Receive(Protocol::kZmodem, dir.Path());
  EXPECT_EQ(r.status, kStatusOk);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(test::ReadFile(dir / "ok.rep"), "abc");
  EXPECT_FALSE(test::FileExists(dir / "big.rep"));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].first, LogEvent::kReceiveSkipped);
  EXPECT_EQ(events[1].second, "big.rep");
  EXPECT_EQ(events[2].first, LogEvent::kReceiveSkipped);
  EXPECT_EQ(events[2].second, "?[2J");
  EXPECT_EQ(events[3].first, LogEvent::kFileReceived);
  EXPECT_EQ(events[3].second, "ok.rep");
  // Two ZSKIP answers went out.
  std::string out(line.Output().begin(), line.Output().end());
  size_t skips = 0;
  for (size_t at = out.find("\x18" "B05"); at != std::string::npos; at = out.find("\x18" "B05", at + 1)) ++skips;
  EXPECT_EQ(skips, 2u);
}

// A refused file is logged once, whatever the sender does next: it may
// offer the same name again (it does when our ZRINIT crossed its ZFILE), or
// the session may end in failure with no file open, which names no file.
TEST(ZmodemReceiver, ARefusedNameGetsOneAbortLine) {
  auto offer = [](MemoryLine& line, const std::string& name) { feed_offer(line, name, "3"); };
  auto good_file = [&](MemoryLine& line) {
    offer(line, "ok.rep");
    feed_abc(line);
  };
  auto finish = [](MemoryLine& line) {
    line.Feed(ZmodemHexHeader(ZHeader::At(ZFIN, 0)));
    line.Feed(std::string("OO"));
  };
  struct Case {
    const char* what;
    std::function<void(MemoryLine&)> sender;
    int status;
    std::vector<std::pair<LogEvent, std::string>> events;  // after the start
  } cases[] = {
      {"the same refused offer twice",
       [&](MemoryLine& l) { offer(l, "\x1b[2J"); offer(l, "\x1b[2J"); good_file(l); finish(l); },
       kStatusOk,
       {{LogEvent::kReceiveSkipped, "?[2J"}, {LogEvent::kFileReceived, "ok.rep"}}},
      {"two refused files, each offered twice",
       [&](MemoryLine& l) { offer(l, "a/"); offer(l, "a/"); offer(l, ".."); offer(l, ".."); finish(l); },
       kStatusNoFile,
       {{LogEvent::kReceiveSkipped, "a/"}, {LogEvent::kReceiveSkipped, ".."}}},
      {"an empty name first, then a file",
       [&](MemoryLine& l) { offer(l, ""); good_file(l); finish(l); },
       kStatusOk,
       {{LogEvent::kReceiveSkipped, ""}, {LogEvent::kFileReceived, "ok.rep"}}},
      {"a refused offer, then the sender falls silent",
       [&](MemoryLine& l) { offer(l, "\x1b[2J"); },
       kStatusTimedOut,
       {{LogEvent::kReceiveSkipped, "?[2J"}, {LogEvent::kReceiveFailed, ""}}},
      {"a received file, then the sender falls silent",
       [&](MemoryLine& l) { good_file(l); },
       kStatusTimedOut,
       {{LogEvent::kFileReceived, "ok.rep"}, {LogEvent::kReceiveFailed, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    FakeTime t;
    MemoryLine line;
    c.sender(line);
    SerialService svc(line);
    std::vector<std::pair<LogEvent, std::string>> events;
    svc.SetLogHook([&](const TransferStatus& s, LogEvent e) {
      if (e != LogEvent::kReceiveStart) events.push_back({e, s.path_name});
    });
    EXPECT_EQ(svc.Receive(Protocol::kZmodem, dir.Path()).status, c.status);
    EXPECT_EQ(events, c.events);
  }
}

// A sender that never brings anything (refused names, empty subpackets,
// repeated requests) is given up on after a bound, never served for ever.
TEST(ZmodemReceiver, ASenderThatBringsNothingIsGivenUpOn) {
  ScratchDir dir;
  FakeTime t;
  MemoryLine line;
  {
    ZEscaper esc;
    std::vector<uint8_t> w;
    ZmodemBinHeader(ZHeader::Flags(ZFILE, ZCBIN), true, esc, w);
    std::string info = std::string("r.rep") + '\0' + "10 0 100644" + '\0';
    ZmodemSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), ZCRCW, true, esc, w);
    line.Feed(w);
  }
  for (int i = 0; i < 3000; ++i) {
    ZEscaper esc;
    std::vector<uint8_t> w;
    ZmodemBinHeader(ZHeader::At(ZDATA, 0), true, esc, w);
    ZmodemSubpacket(nullptr, 0, ZCRCW, true, esc, w);  // nothing in it
    line.Feed(w);
  }
  SerialService svc(line);
  auto r = svc.Receive(Protocol::kZmodem, dir.Path());
  // Given up on as a broken protocol, not by waiting for the stream to end.
  EXPECT_EQ(r.status, kStatusProtocolError);
  EXPECT_TRUE(HasCancel(line.Output()));
  EXPECT_FALSE(test::FileExists(dir / "r.rep"));
}

// An XMODEM sender that repeats the block we acknowledged for ever is given
// up on after as many repeats as a damaged block may take.
TEST(XmodemReceiver, TheSameBlockForEverIsGivenUpOn) {
  ScratchDir dir;
  FakeTime t;
  MemoryLine line;
  std::vector<uint8_t> data(128, 'x');
  for (int i = 0; i < 50; ++i) line.Feed(XmodemFrame(1, data.data(), data.size(), true));
  SerialService svc(line);
  auto r = svc.Receive(Protocol::kXmodem, dir.Path(), "MYBBS.REP");
  EXPECT_EQ(r.status, kStatusTooManyErrors);
  EXPECT_FALSE(test::FileExists(dir / "MYBBS.REP"));
}

// Our sender to our receiver over a socket pair: the hooks see what the
// status display and the log need.
TEST(SerialServiceHooks, StatusAndLogAcrossASocketPair) {
  for (Protocol p : {Protocol::kXmodem, Protocol::kXmodem1K, Protocol::kYmodem, Protocol::kZmodem}) {
    SCOPED_TRACE(ProtocolLabel(p));
    ScratchDir dir;
    std::string data(3000, 'q');
    test::WriteFile(dir / "pkt.qwk", data);
    std::filesystem::create_directory(dir / "in");
    auto [a, b] = SocketLinePair();
    TransferResult got;
    std::thread rx([&, bl = b.get()] {
      SerialService svc(*bl);
      got = svc.Receive(p, dir / "in", "pkt.qwk");
    });
    SerialService svc(*a);
    int firsts = 0, lasts = 0;
    TransferStatus final_status;
    svc.SetStatusHook([&](const TransferStatus& s, bool first, bool last) {
      firsts += first;
      lasts += last;
      if (last) final_status = s;
    });
    std::vector<LogEvent> events;
    svc.SetLogHook([&](const TransferStatus&, LogEvent e) { events.push_back(e); });
    auto r = svc.Send(p, {dir / "pkt.qwk"});
    rx.join();
    EXPECT_EQ(r.status, kStatusOk);
    EXPECT_EQ(got.status, kStatusOk);
    std::string back = test::ReadFile(dir / "in/pkt.qwk");
    EXPECT_EQ(back.substr(0, data.size()), data);
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(lasts, 1);
    EXPECT_EQ(final_status.status, kStatusOk);
    EXPECT_EQ(final_status.file_size, 3000u);
    EXPECT_EQ(final_status.bytes_transferred, 3000u);
    EXPECT_EQ(final_status.bytes_remaining, 0u);
    EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kTransmitStart, LogEvent::kFileSent}));
    EXPECT_GT(r.bytes_out, 3000u);
  }
}

TEST(SessionNames, ProtocolAndCheckNamesAndEstimates) {
  EXPECT_STREQ(ProtocolName(kProtoZmodem), "Zmodem");
  EXPECT_STREQ(ProtocolName(kProtoUser3), "UserProt3");
  EXPECT_STREQ(ProtocolName(12), "");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::string(BlockCheckName(i)).size(), 9u);
  EXPECT_STREQ(BlockCheckName(kCheckCrc32), "Crc32    ");
  TransferStatus s;
  s.cps = 240;
  EXPECT_EQ(s.EstimateSeconds(2400), 10u);
  EXPECT_EQ(s.EstimateSeconds(0), 0u);
  EXPECT_STRNE(TransferStatusText(kStatusCarrierLost), "");
  Protocol p;
  EXPECT_TRUE(ProtocolFromLetter('Z', p));
  EXPECT_EQ(p, Protocol::kZmodem);
  EXPECT_FALSE(ProtocolFromLetter('K', p));
}

// The door's one SIGHUP handler serves the line too: a hang-up in the
// middle of a transfer ends it as carrier loss, and the flag stays up for
// the menus afterwards. In a child process, since the flag stays up for
// the rest of the process.
TEST(SerialServiceHangUp, ASignalledHangUpEndsTheTransferAsCarrierLoss) {
  EXPECT_EXIT(
      {
        ScratchDir dir;
        InstallSignalHandlers();
        auto lines = SocketLinePair();
        SerialService svc(*lines.first);
        std::thread hang_up([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          kill(getpid(), SIGHUP);
        });
        auto r = svc.Receive(Protocol::kZmodem, dir.Path());
        hang_up.join();
        std::_Exit(r.status == kStatusCarrierLost && HangUpSignalled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace telmor::serial

namespace telmor::serial {
namespace {

// Random bytes for ever, at line speed: every receiver gives up on them as a
// failed transfer after a bounded share of the stream, keeps no file, and
// cancels. Bounded in the bytes read: the stream is never used up (the
// real-time bound on a terminal line is the door's end-to-end test).
TEST(SerialServiceNoise, EveryReceiverGivesUpOnEndlessRandomBytes) {
  struct Case {
    Protocol p;
    uint32_t seed;
  } cases[] = {
      {Protocol::kXmodem, 1},  {Protocol::kXmodem, 2},  {Protocol::kXmodem1K, 3},
      {Protocol::kYmodem, 4},  {Protocol::kYmodem, 5},  {Protocol::kZmodem, 6},
      {Protocol::kZmodem, 7},
  };
  constexpr size_t kStream = 16u << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ProtocolLabel(c.p)) + " seed " + std::to_string(c.seed));
    ScratchDir dir;
    FakeTime t;
    MemoryLine line;
    line.SetReadChunk(4096);
    std::vector<uint8_t> noise(kStream);
    uint32_t x = c.seed * 2654435761u;
    for (auto& b : noise) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    line.Feed(noise);
    SerialService svc(line);
    auto r = svc.Receive(c.p, dir.Path(), "MYBBS.REP");
    EXPECT_NE(r.status, kStatusOk);
    EXPECT_GT(line.PendingInput(), kStream / 2) << "read " << r.bytes_in << " bytes";
    EXPECT_TRUE(HasCancel(line.Output()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

}  // namespace
}  // namespace telmor::serial

namespace telmor::serial {
namespace {

// A line whose bytes come one at a time at a fixed rate on the fake clock:
// `count` of them (then silence), or for ever.
class PacedLine : public Line {
 public:
  PacedLine(uint32_t cps, uint64_t count) : byte_ms_(1000.0 / cps), left_(count) {}
  int Read(uint8_t* buf, size_t, int timeout_ms) override {
    if (left_ == 0) {
      CurrentClock().SleepMs(timeout_ms);
      return 0;
    }
    due_ += byte_ms_;
    const auto wait = static_cast<int64_t>(due_) - CurrentClock().MonotonicMs();
    if (wait > timeout_ms) {
      due_ -= byte_ms_;
      CurrentClock().SleepMs(timeout_ms);
      return 0;
    }
    CurrentClock().SleepMs(wait);
    --left_;
    ++read_;
    buf[0] = 0x5A;
    return 1;
  }
  bool Write(const uint8_t*, size_t) override { return true; }
  void Drain() override {}
  bool Carrier() override { return true; }
  uint64_t BytesRead() const { return read_; }

 private:
  double byte_ms_;
  double due_ = 0;
  uint64_t left_;
  uint64_t read_ = 0;
};

// The purge after a damaged block lets the block's tail drain even on a
// line slower than its set speed, and still ends on bytes that never stop:
// at twice a block's worth, or at the time that takes at 300 bit/s.
TEST(PortPurge, ATailSlowerThanTheSetSpeedDrainsAndEndlessBytesStillEnd) {
  constexpr size_t kMax = 2 * 1029;
  constexpr uint64_t kForEver = ~0ull;
  struct Case {
    const char* what;
    uint32_t line_cps;
    uint64_t bytes;       // what the line brings
    int max_ms;           // the bound at the set speed
    uint32_t slowest_cps;
    uint64_t dropped;     // bytes the purge took
    int64_t took_ms;      // about (within 1 %, plus the quiet wait)
  } cases[] = {
      {"a 1K tail at the set speed", 960, 1028, 2143, 30, 1028, 1071 + 100},
      {"a 1K tail at a quarter of it", 240, 1028, 2143, 30, 1028, 4283 + 100},
      {"the same without stretching", 240, 1028, 2143, 0, 515, 2143},
      {"endless bytes at line speed", 240, kForEver, 2143, 30, kMax, 8575},
      {"endless bytes, fast", 100000, kForEver, 2143, 30, kMax, 21},
      {"a trickle below 300 bit/s", 20, kForEver, 2143, 30, 1372, 68600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTime t;
    PacedLine line(c.line_cps, c.bytes);
    Port port(line, nullptr);
    const int64_t start = CurrentClock().MonotonicMs();
    EXPECT_EQ(port.Purge(100, kMax, c.max_ms, c.slowest_cps), 0);
    const int64_t took = CurrentClock().MonotonicMs() - start;
    EXPECT_NEAR(static_cast<double>(line.BytesRead()), static_cast<double>(c.dropped), c.dropped / 100.0 + 1);
    EXPECT_NEAR(static_cast<double>(took), static_cast<double>(c.took_ms), c.took_ms / 100.0 + 5);
  }
}

}  // namespace
}  // namespace telmor::serial
