// Transfer throughput against lrzsz on the same link: our ZMODEM sender to
// `rz`, `sz` to our receiver, and `sz` to `rz`, 20 MiB of random data over
// a socket pair and over a pseudo-terminal; and a 20 KiB file over a relay
// limited to 960 bytes per second (a 9600 bit/s modem). Every link passes a
// relay, which counts the bytes on the wire in both directions.
//
// Counters: file_Bps (file bytes per second), wire_bytes, line_use (file
// bytes per second over the line's capacity, limited runs only).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "interop_serial/lrzsz_link.h"
#include "platform/serial/serial_service.h"

namespace {

using namespace telmor;
using namespace telmor::test;
namespace fs = std::filesystem;

enum class Pair { kOursToRz, kSzToOurs, kSzToRz };

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/telmor-bench-XXXXXX";
    path = mkdtemp(tmpl);
    fs::create_directory(path + "/src");
    fs::create_directory(path + "/dst");
  }
  ~Dir() { fs::remove_all(path); }
};

// A link for two lrzsz programs: rz sits where the door would (the pty
// slave, or a socket), sz on the far socket, a relay between.
struct RawLink {
  int ours = -1;  // where rz runs
  int peer = -1;  // where sz runs
  std::unique_ptr<Relay> relay;
  RawLink(bool pty, RelayFaults f) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    peer = sv[1];
    if (pty) {
      int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      grantpt(master);
      unlockpt(master);
      ours = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      relay = std::make_unique<Relay>(master, sv[0], f);
    } else {
      int us[2];
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, us);
      ours = us[0];
      relay = std::make_unique<Relay>(us[1], sv[0], f);
    }
  }
  ~RawLink() {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
    relay.reset();
  }
};

struct Run {
  bool ok = false;
  double seconds = 0;
  uint64_t wire = 0;
};

Run run_once(Pair pair, bool pty, size_t size, uint32_t bps) {
  Dir d;
  {
    std::ofstream f(d.path + "/src/data.bin", std::ios::binary);
    f << random_bytes(size, 11);
  }
  RelayFaults faults;
  faults.bytes_per_second = bps;
  Run r;
  auto t0 = std::chrono::steady_clock::now();
  if (pair == Pair::kSzToRz) {
    RawLink link(pty, faults);
    Child rz({"rz", "-q", "-y"}, d.path + "/dst", link.ours);
    Child sz({"sz", "-q", "data.bin"}, d.path + "/src", link.peer);
    close(link.ours);
    close(link.peer);
    link.ours = link.peer = -1;
    r.ok = sz.wait(600000) == 0 && rz.wait(600000) == 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.wire = link.relay->a_to_b() + link.relay->b_to_a();
  } else {
    Link link(pty ? LinkKind::kPty : LinkKind::kRelayedSocket, faults);
    bool we_send = pair == Pair::kOursToRz;
    Child child(we_send ? std::vector<std::string>{"rz", "-q", "-y"} : std::vector<std::string>{"sz", "-q", "data.bin"},
                d.path + (we_send ? "/dst" : "/src"), link.peer_fd());
    link.release_peer();
    serial::SerialService svc(link.line());
    auto res = we_send ? svc.send(serial::Protocol::kZmodem, {d.path + "/src/data.bin"})
                       : svc.receive(serial::Protocol::kZmodem, d.path + "/dst");
    link.close_line();
    r.ok = res.ok() && child.wait(600000) == 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.wire = link.relay()->a_to_b() + link.relay()->b_to_a();
  }
  std::error_code ec;
  r.ok = r.ok && fs::file_size(d.path + "/dst/data.bin", ec) == size;
  return r;
}

void BM_Zmodem(benchmark::State& state, Pair pair, bool pty, size_t size, uint32_t bps) {
  double seconds = 0;
  uint64_t wire = 0;
  int runs = 0;
  for (auto _ : state) {
    Run r = run_once(pair, pty, size, bps);
    if (!r.ok) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    seconds += r.seconds;
    wire += r.wire;
    ++runs;
  }
  state.counters["file_Bps"] = static_cast<double>(size) * runs / seconds;
  state.counters["wire_bytes"] = static_cast<double>(wire) / runs;
  if (bps) state.counters["line_use"] = static_cast<double>(size) * runs / seconds / bps;
  state.SetBytesProcessed(static_cast<int64_t>(size) * runs);
}

constexpr size_t kBig = 20u * 1024 * 1024;
constexpr size_t kSmall = 20u * 1024;

#define ZBENCH(name, pair, pty, size, bps, iters)                                              \
  BENCHMARK_CAPTURE(BM_Zmodem, name, pair, pty, size, bps)->UseManualTime()->Iterations(iters) \
      ->Unit(benchmark::kMillisecond)

ZBENCH(socket_ours_to_rz, Pair::kOursToRz, false, kBig, 0, 3);
ZBENCH(socket_sz_to_ours, Pair::kSzToOurs, false, kBig, 0, 3);
ZBENCH(socket_sz_to_rz, Pair::kSzToRz, false, kBig, 0, 3);
ZBENCH(pty_ours_to_rz, Pair::kOursToRz, true, kBig, 0, 3);
ZBENCH(pty_sz_to_ours, Pair::kSzToOurs, true, kBig, 0, 3);
ZBENCH(pty_sz_to_rz, Pair::kSzToRz, true, kBig, 0, 3);
ZBENCH(modem960_ours_to_rz, Pair::kOursToRz, false, kSmall, 960, 1);
ZBENCH(modem960_sz_to_rz, Pair::kSzToRz, false, kSmall, 960, 1);

}  // namespace

BENCHMARK_MAIN();
