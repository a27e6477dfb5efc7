// Our ZMODEM sender to lrzsz's rz on a noisy line: a pseudo-terminal whose
// relay holds up to 64 KiB each way (as a modem's buffers do) and damages
// the sender's stream; and on a slow line, what goes on the wire and what
// the status hook shows while it does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "interop_serial/lrzsz_link.h"
#include "platform/serial/serial_service.h"
#include "platform/serial/zmodem.h"
#include "support/scratch.h"

namespace telmor::test {
namespace {

using serial::LogEvent;
using serial::Protocol;
namespace fs = std::filesystem;

struct Sent {
  serial::TransferResult result;
  int rz_exit = -1;
  double seconds = 0;
  int errors = 0;
  std::vector<LogEvent> log;
  std::vector<serial::TransferStatus> reports;  // status calls made while running
  std::string wire;                             // what we put on the line, as delivered
};

// Sends `path` to rz in `dir` on a pty behind a relay with `faults`.
Sent send_to_rz(const std::string& path, const std::string& dir, RelayFaults faults, uint32_t cps = 960) {
  Sent o;
  faults.hold = faults.hold ? faults.hold : 64 * 1024;
  Link link(LinkKind::kPty, faults, true);
  Child rz({"rz", "-q", "-y"}, dir, link.PeerFd());
  link.ReleasePeer();
  serial::SerialService svc(link.line());
  serial::ProtocolSettings st;
  st.cps = cps;
  svc.SetSettings(st);
  svc.SetLogHook([&](const serial::TransferStatus&, LogEvent e) { o.log.push_back(e); });
  svc.SetStatusHook([&](const serial::TransferStatus& s, bool first, bool last) {
    o.errors = s.total_errors;
    if (!first && !last) o.reports.push_back(s);
  });
  auto t0 = std::chrono::steady_clock::now();
  o.result = svc.Send(Protocol::kZmodem, {path});
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  link.CloseLine();
  o.rz_exit = rz.Wait(60000);
  link.GetRelay()->Stop();
  o.wire = link.GetRelay()->Captured();
  return o;
}

// Headers of one type in what we sent: binary (CRC-32, the receiver asks
// for it) and hex. ZDLE is always escaped inside data, so ZPAD ZDLE 'C' and
// ZPAD ZDLE 'B' are found only where a header begins.
size_t headers(const std::string& wire, int type) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", type);
  const std::string bin = std::string("*\x18" "C") + static_cast<char>(type);
  const std::string asc = std::string("*\x18" "B") + hex;
  size_t n = 0;
  for (const std::string& pat : {bin, asc}) {
    for (size_t at = wire.find(pat); at != std::string::npos; at = wire.find(pat, at + 1)) ++n;
  }
  return n;
}

class NoisyLine : public ::testing::TestWithParam<uint64_t> {};

TEST_P(NoisyLine, ADownloadArrivesIntactEveryTime) {
  const std::string data = RandomBytes(130 * 1024, 21);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir scratch;
    fs::create_directory(scratch / "dst");
    WriteFile(scratch / "PKT.QWK", data);
    RelayFaults f;
    f.xor_every = GetParam();
    f.capture = true;
    Sent o = send_to_rz(scratch / "PKT.QWK", scratch / "dst", f);
    EXPECT_EQ(o.result.status, serial::kStatusOk);
    EXPECT_EQ(o.rz_exit, 0);
    ASSERT_TRUE(FileExists(scratch / "dst/PKT.QWK"));
    EXPECT_TRUE(ReadFile(scratch / "dst/PKT.QWK") == data);
    EXPECT_GT(o.errors, 0);  // the damage was seen and repaired
    ASSERT_FALSE(o.log.empty());
    EXPECT_EQ(o.log.back(), LogEvent::kFileSent);
    // What a damaged stretch costs stays bounded: the line carried well
    // under three times the file (sz to rz needs three to six here).
    EXPECT_LT(o.wire.size(), 3 * data.size());
  }
}

INSTANTIATE_TEST_SUITE_P(FlipEvery, NoisyLine, ::testing::Values(10 * 1024, 30 * 1024),
                         [](const auto& i) { return std::to_string(i.param / 1024) + "KiB"; });

// Past the start every subpacket is damaged: the sender gives up on its
// bound of attempts without progress, logs the abort and cancels.
TEST(NoisyLine, ALineThatDamagesEverySubpacketIsGivenUp) {
  ScratchDir scratch;
  fs::create_directory(scratch / "dst");
  WriteFile(scratch / "PKT.QWK", RandomBytes(64 * 1024, 5));
  RelayFaults f;
  f.xor_every = 61;
  f.damage_from = 2048;  // the offer goes through
  Sent o = send_to_rz(scratch / "PKT.QWK", scratch / "dst", f);
  EXPECT_NE(o.result.status, serial::kStatusOk);
  ASSERT_FALSE(o.log.empty());
  EXPECT_EQ(o.log.back(), LogEvent::kTransmitFailed);
  EXPECT_LT(o.seconds, 240.0);
  EXPECT_NE(o.rz_exit, 0);
}

// At 960 bytes/s the line's buffers hold the whole packet for a while: the
// answer to ZEOF takes as long as they take to empty, and ZEOF and ZFIN go
// exactly once.
TEST(SlowLine, ZeofAndZfinGoOnceWhileTheLineDrains) {
  ScratchDir scratch;
  fs::create_directory(scratch / "dst");
  const std::string data = RandomBytes(20 * 1024, 9);
  WriteFile(scratch / "PKT.QWK", data);
  RelayFaults f;
  f.bytes_per_second = 960;
  f.capture = true;
  Sent o = send_to_rz(scratch / "PKT.QWK", scratch / "dst", f, 960);
  ASSERT_EQ(o.result.status, serial::kStatusOk);
  EXPECT_EQ(o.rz_exit, 0);
  EXPECT_TRUE(ReadFile(scratch / "dst/PKT.QWK") == data);
  EXPECT_EQ(headers(o.wire, serial::ZEOF), 1u);
  EXPECT_EQ(headers(o.wire, serial::ZFIN), 1u);
  EXPECT_EQ(headers(o.wire, serial::ZDATA), 1u);
}

// At 2400 bit/s the status hook shows the bytes and the time moving while
// the send goes on, not only when it ends.
TEST(SlowLine, TheStatusMovesDuringASend) {
  ScratchDir scratch;
  fs::create_directory(scratch / "dst");
  const std::string data = RandomBytes(6000, 4);
  WriteFile(scratch / "PKT.QWK", data);
  RelayFaults f;
  f.bytes_per_second = 240;
  Sent o = send_to_rz(scratch / "PKT.QWK", scratch / "dst", f, 240);
  ASSERT_EQ(o.result.status, serial::kStatusOk);
  std::set<uint32_t> bytes, elapsed_seconds;
  for (const auto& r : o.reports) {
    if (r.bytes_transferred > 0 && r.bytes_transferred < data.size()) bytes.insert(r.bytes_transferred);
    elapsed_seconds.insert(r.elapsed_ticks * 10 / 182);
  }
  EXPECT_GE(bytes.size(), 4u);             // several counts between none and all
  EXPECT_GE(elapsed_seconds.size(), 20u);  // the clock went on through the send
}

}  // namespace
}  // namespace telmor::test
