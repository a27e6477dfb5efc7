// Transfer throughput against lrzsz on the same link: our ZMODEM sender to
// `rz`, `sz` to our receiver, and `sz` to `rz`, 20 MiB of random data over
// a socket pair and over a pseudo-terminal; and a 20 KiB file over a relay
// limited to 960 bytes per second (a 9600 bit/s modem). Every link passes a
// relay, which counts the bytes on the wire in both directions.
//
// Counters: file_Bps (file bytes per second), wire_bytes, line_use (file
// bytes per second over the line's capacity, limited runs only).
//
// Each case runs in repetitions, interleaved at random with the others so
// that a busy spell of the machine falls on all of them alike; the medians
// are compared at the end against the targets, and the program fails when
// one is missed:
//   - on the socket pair and on the pseudo-terminal, ours to rz and sz to
//     ours each move the 20 MiB at least as fast as sz to rz (ratio >= 1.0),
//     with bytes on the wire within 1% of sz to rz's;
//   - on the 960 byte/s line, ours to rz at least as fast as sz to rz and at
//     no less than 93% of the line's capacity in file bytes per second.
// --benchmark_repetitions and --benchmark_enable_random_interleaving given
// on the command line take the place of the defaults.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

#define ZBENCH(name, pair, pty, size, bps, reps)                                              \
  BENCHMARK_CAPTURE(BM_Zmodem, name, pair, pty, size, bps)->UseManualTime()->Iterations(1)     \
      ->Repetitions(reps)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)

// The 960 byte/s runs take 22 s each and vary little: the line sets their pace.
ZBENCH(socket_ours_to_rz, Pair::kOursToRz, false, kBig, 0, 9);
ZBENCH(socket_sz_to_ours, Pair::kSzToOurs, false, kBig, 0, 9);
ZBENCH(socket_sz_to_rz, Pair::kSzToRz, false, kBig, 0, 9);
ZBENCH(pty_ours_to_rz, Pair::kOursToRz, true, kBig, 0, 9);
ZBENCH(pty_sz_to_ours, Pair::kSzToOurs, true, kBig, 0, 9);
ZBENCH(pty_sz_to_rz, Pair::kSzToRz, true, kBig, 0, 9);
ZBENCH(modem960_ours_to_rz, Pair::kOursToRz, false, kSmall, 960, 3);
ZBENCH(modem960_sz_to_rz, Pair::kSzToRz, false, kSmall, 960, 3);

// Keeps the medians of every case while the console shows them.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double file_bps = 0, wire = 0, line_use = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) continue;
      // "BM_Zmodem/socket_ours_to_rz/iterations:1/..." -> "socket_ours_to_rz"
      std::string name = r.run_name.function_name;
      size_t slash = name.find('/');
      if (slash != std::string::npos) name = name.substr(slash + 1);
      Figures f;
      auto get = [&](const char* c) {
        auto it = r.counters.find(c);
        return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      f.file_bps = get("file_Bps");
      f.wire = get("wire_bytes");
      f.line_use = get("line_use");
      medians[name] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figures> medians;
};

// Compares the medians with the targets; false when one is missed or a case
// did not run.
bool check_targets(const std::map<std::string, MedianReporter::Figures>& m) {
  bool ok = true;
  std::printf("\nTargets (medians):\n");
  auto find = [&](const std::string& n) -> const MedianReporter::Figures* {
    auto it = m.find(n);
    if (it == m.end() || it->second.file_bps <= 0) {
      std::printf("  %-22s did not run\n", n.c_str());
      ok = false;
      return nullptr;
    }
    return &it->second;
  };
  auto against = [&](const std::string& link, const std::string& pair) {
    const auto* ours = find(link + "_" + pair);
    const auto* ref = find(link + "_sz_to_rz");
    if (!ours || !ref) return;
    double speed = ours->file_bps / ref->file_bps;
    double wire = ours->wire / ref->wire - 1.0;
    bool met = speed >= 1.0 && wire <= 0.01;
    ok = ok && met;
    std::printf("  %-22s speed %.3f of sz_to_rz (>= 1.0), wire %+.3f%% (<= +1%%)  %s\n", (link + "_" + pair).c_str(),
                speed, wire * 100, met ? "met" : "MISSED");
  };
  for (const char* link : {"socket", "pty"}) {
    against(link, "ours_to_rz");
    against(link, "sz_to_ours");
  }
  const auto* ours = find("modem960_ours_to_rz");
  const auto* ref = find("modem960_sz_to_rz");
  if (ours && ref) {
    double speed = ours->file_bps / ref->file_bps;
    bool met = speed >= 1.0 && ours->line_use >= 0.93;
    ok = ok && met;
    std::printf("  %-22s speed %.4f of sz_to_rz (>= 1.0), line use %.2f%% (>= 93%%; sz_to_rz %.2f%%), wire %+.0f bytes  %s\n",
                "modem960_ours_to_rz", speed, ours->line_use * 100, ref->line_use * 100, ours->wire - ref->wire,
                met ? "met" : "MISSED");
  }
  std::printf(ok ? "All targets met.\n" : "A target was missed.\n");
  return ok;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A filtered run checks only when it ran everything the targets need.
  bool filtered = has_flag(argc, argv, "--benchmark_filter");
  if (filtered && reporter.medians.size() < 8) return 0;
  return check_targets(reporter.medians) ? 0 : 1;
}
