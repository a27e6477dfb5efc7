// lrzsz's sz sending to our ZMODEM receiver on a slow, noisy line: after a
// damaged subpacket the data already in the line's buffers takes seconds to
// drain before the sender's new ZDATA header comes, and must not be taken
// for endless noise.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "interop_serial/lrzsz_link.h"
#include "platform/serial/serial_service.h"
#include "support/scratch.h"

namespace telmor::test {
namespace {

namespace fs = std::filesystem;

struct Case {
  uint32_t cps;
  uint64_t xor_every;
};

class SlowNoisyReceive : public ::testing::TestWithParam<Case> {};

TEST_P(SlowNoisyReceive, AnUploadFromSzArrivesIntact) {
  const Case c = GetParam();
  ScratchDir scratch;
  fs::create_directories(scratch / "src");
  fs::create_directories(scratch / "dst");
  std::string data(24 * 1024, '\0');
  std::mt19937 rng(7);
  for (char& ch : data) ch = static_cast<char>(rng());
  WriteFile(scratch / "src/UP.REP", data);
  RelayFaults f;
  f.bytes_per_second = c.cps;
  f.hold = 64 * 1024;
  f.xor_every = c.xor_every;
  f.sender_is_b = true;
  f.damage_from = 2048;
  Link link(LinkKind::kPty, f, true);
  Child sz({"sz", "-q", "UP.REP"}, scratch / "src", link.PeerFd());
  link.ReleasePeer();
  serial::SerialService svc(link.line());
  serial::ProtocolSettings st;
  st.cps = c.cps;
  svc.SetSettings(st);
  auto t0 = std::chrono::steady_clock::now();
  auto r = svc.Receive(serial::Protocol::kZmodem, scratch / "dst");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  link.CloseLine();
  int sz_exit = sz.Wait(60000);
  link.GetRelay()->Stop();
  EXPECT_EQ(r.status, serial::kStatusOk) << "status " << r.status << " after " << secs << " s";
  EXPECT_EQ(sz_exit, 0);
  const std::string got = ReadFile(scratch / "dst/UP.REP");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

INSTANTIATE_TEST_SUITE_P(Lines, SlowNoisyReceive,
                         ::testing::Values(Case{2400, 8192}));

// lrzsz's sx and sb sending to our XMODEM and YMODEM receivers on a slow
// line whose noise hits the first byte of every third block: the rest of
// that block must pass before our NAK, or the NAK goes out while the block
// is still coming, its tail is taken for more noise and the block is
// refused again and again. The line may be slower than its set speed: the
// door sets 9600 bit/s for every line speed it has no code for.
struct BlockCase {
  const char* name;
  serial::Protocol protocol;
  std::vector<std::string> sender;
  uint32_t line_cps;
  uint32_t set_cps;
};

class SlowNoisyBlockReceive : public ::testing::TestWithParam<BlockCase> {};

TEST_P(SlowNoisyBlockReceive, AnUploadArrivesIntact) {
  const BlockCase c = GetParam();
  ScratchDir scratch;
  fs::create_directories(scratch / "src");
  fs::create_directories(scratch / "dst");
  std::string data(5 * 1024, '\0');
  std::mt19937 rng(11);
  for (char& ch : data) ch = static_cast<char>(rng());
  WriteFile(scratch / "src/UP.REP", data);
  RelayFaults f;
  f.bytes_per_second = c.line_cps;
  f.hold = 64 * 1024;
  f.burst_start_every = 3;
  f.sender_is_b = true;
  f.damage_from = 1024;
  Link link(LinkKind::kPty, f, true);
  std::vector<std::string> cmd = c.sender;
  cmd.push_back("UP.REP");
  Child sender(cmd, scratch / "src", link.PeerFd());
  link.ReleasePeer();
  serial::SerialService svc(link.line());
  serial::ProtocolSettings st;  // as the door sets them for these protocols
  st.cps = c.set_cps;
  st.handshake_wait_ticks = 546;
  st.handshake_tries = 2;
  st.block_wait_ticks = 182;
  svc.SetSettings(st);
  int errors = 0;
  svc.SetStatusHook([&](const serial::TransferStatus& s, bool, bool) { errors = s.total_errors; });
  auto r = svc.Receive(c.protocol, scratch / "dst", "UP.REP");
  link.CloseLine();
  const int sender_exit = sender.Wait(60000);
  link.GetRelay()->Stop();
  EXPECT_EQ(r.status, serial::kStatusOk) << errors << " errors";
  EXPECT_GT(errors, 0) << "the noise never hit a block";
  EXPECT_EQ(sender_exit, 0);
  const std::string got = ReadFile(scratch / "dst/UP.REP");
  // XMODEM pads the last block with 1Ah; YMODEM cuts the file to its size.
  ASSERT_GE(got.size(), data.size());
  EXPECT_TRUE(got.compare(0, data.size(), data) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SlowNoisyBlockReceive,
    ::testing::Values(BlockCase{"Xmodem1K_240_set_960", serial::Protocol::kXmodem1K, {"sx", "-k", "-q"}, 240, 960},
                      BlockCase{"Ymodem1K_240_set_960", serial::Protocol::kYmodem, {"sb", "-k", "-q"}, 240, 960},
                      BlockCase{"Xmodem_480", serial::Protocol::kXmodem, {"sx", "-q"}, 480, 480}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace telmor::test
