// lrzsz's sz sending to our ZMODEM receiver on a slow, noisy line: after a
// damaged subpacket the data already in the line's buffers takes seconds to
// drain before the sender's new ZDATA header comes, and must not be taken
// for endless noise.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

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

}  // namespace
}  // namespace telmor::test
