// Transfer throughput against lrzsz on the same link: our ZMODEM sender to
// `rz`, `sz` to our receiver, and `sz` to `rz`, 20 MiB of random data over
// a socket pair and over a pseudo-terminal; and a 20 KiB file over a relay
// limited to 960 bytes per second (a 9600 bit/s modem). Every link passes a
// relay, which counts the bytes on the wire in both directions.
//
// Each case pairs one of our runs with a run of sz to rz on the same link,
// back to back and in alternating order, so that a busy spell of the machine
// (other builds) falls on both alike; the pairs' ratios give the verdict.
// Counters (medians over the pairs): file_Bps and ref_file_Bps (file bytes
// per second, ours and sz to rz's), speed (ours over sz to rz's) with
// speed_min and speed_max (the least and greatest pair), wire_bytes and
// ref_wire_bytes, line_use (file bytes per second over the line's
// capacity, limited runs only). The iteration time is our run's.
//
// The targets, checked at the end; the program fails when one is missed:
//   - socket pair and pseudo-terminal: ours to rz and sz to ours each move
//     the 20 MiB at least as fast as sz to rz (speed >= 1.0), with bytes on
//     the wire no more than 1% above sz to rz's;
//   - the 960 byte/s line: ours to rz at least as fast as sz to rz and at
//     no less than 93% of the line's capacity in file bytes per second.
//
// The noisy cases pair our sender to rz with sz to rz on a pseudo-terminal
// whose relay holds up to 64 KiB each way and damages the sender's stream:
// FFh XORed into one byte every 10 KiB, every 30 KiB, 16 random bytes put
// in every 20 KiB (a 130 KiB file that deflate cannot shrink), and a 960
// byte/s line with a byte damaged every 4 KiB (20 KiB). Counters: complete
// and ref_complete (runs that delivered the file intact), wire_x_file and
// ref_wire_x_file (median bytes on the wire of complete runs over the file
// size), wire_ratio. The targets: we complete every run that sz completes,
// and our median bytes on the wire are at most 1.05 times sz's.
//
// --pairs=N sets the number of pairs per case. The default is 41 for the
// 20 MiB cases: where sz sends, sz itself is the bottleneck of both runs of
// a pair (it never waits for its receiver), and its own speed moves by up
// to a half from run to run on a shared machine, so single pairs range from
// 0.75 to 1.5 and the median needs many. It is 5 for the 960 byte/s line,
// whose runs take 22 s each: both ends put the same bytes on that line, so
// its pairs are ties within a millisecond either way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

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

Run run_once(Pair pair, bool pty, size_t size, RelayFaults faults) {
  Dir d;
  {
    std::ofstream f(d.path + "/src/data.bin", std::ios::binary);
    f << RandomBytes(size, 11);
  }
  sync();  // the file's write-back should not fall into the timed run
  // The faults fall on the sender's stream: sz sits on the relay's far side.
  faults.sender_is_b = pair != Pair::kOursToRz;
  Run r;
  auto t0 = std::chrono::steady_clock::now();
  if (pair == Pair::kSzToRz) {
    RawLink link(pty, faults);
    Child rz({"rz", "-q", "-y"}, d.path + "/dst", link.ours);
    Child sz({"sz", "-q", "data.bin"}, d.path + "/src", link.peer);
    close(link.ours);
    close(link.peer);
    link.ours = link.peer = -1;
    int sz_exit = sz.Wait(600000);
    r.ok = rz.Wait(600000) == 0 && sz_exit == 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.wire = link.relay->AToB() + link.relay->BToA();
  } else {
    // Our end of the pseudo-terminal is the door's: the caller's channel,
    // which the line does not own.
    Link link(pty ? LinkKind::kPty : LinkKind::kRelayedSocket, faults, true);
    bool we_send = pair == Pair::kOursToRz;
    Child child(we_send ? std::vector<std::string>{"rz", "-q", "-y"} : std::vector<std::string>{"sz", "-q", "data.bin"},
                d.path + (we_send ? "/dst" : "/src"), link.PeerFd());
    link.ReleasePeer();
    serial::SerialService svc(link.line());
    auto res = we_send ? svc.Send(serial::Protocol::kZmodem, {d.path + "/src/data.bin"})
                       : svc.Receive(serial::Protocol::kZmodem, d.path + "/dst");
    link.CloseLine();
    r.ok = res.Ok() && child.Wait(600000) == 0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.wire = link.GetRelay()->AToB() + link.GetRelay()->BToA();
  }
  std::error_code ec;
  r.ok = r.ok && fs::file_size(d.path + "/dst/data.bin", ec) == size;
  if (r.ok) {
    std::ifstream f(d.path + "/dst/data.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    r.ok = got == RandomBytes(size, 11);
  }
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Verdict {
  double speed = 0, wire = 0, ref_wire = 0, line_use = 0, ref_line_use = 0;
  bool ran = false;
};
std::map<std::string, Verdict> g_verdicts;

void BM_Versus(benchmark::State& state, const std::string& name, Pair pair, bool pty, size_t size, uint32_t bps) {
  RelayFaults faults;
  faults.bytes_per_second = bps;
  std::vector<double> ours_bps, ref_bps, speed, wire, ref_wire;
  int i = 0;
  for (auto _ : state) {
    Run ours, ref;
    // Alternate which goes first, so neither always runs in the other's wake.
    if (i++ % 2 == 0) {
      ours = run_once(pair, pty, size, faults);
      ref = run_once(Pair::kSzToRz, pty, size, faults);
    } else {
      ref = run_once(Pair::kSzToRz, pty, size, faults);
      ours = run_once(pair, pty, size, faults);
    }
    if (!ours.ok || !ref.ok) {
      state.SkipWithError(ours.ok ? "sz to rz failed" : "transfer failed");
      return;
    }
    state.SetIterationTime(ours.seconds);
    ours_bps.push_back(static_cast<double>(size) / ours.seconds);
    ref_bps.push_back(static_cast<double>(size) / ref.seconds);
    speed.push_back(ref.seconds / ours.seconds);
    wire.push_back(static_cast<double>(ours.wire));
    ref_wire.push_back(static_cast<double>(ref.wire));
  }
  Verdict v;
  v.ran = true;
  v.speed = median(speed);
  v.wire = median(wire);
  v.ref_wire = median(ref_wire);
  state.counters["file_Bps"] = median(ours_bps);
  state.counters["ref_file_Bps"] = median(ref_bps);
  state.counters["speed"] = v.speed;
  state.counters["speed_min"] = *std::min_element(speed.begin(), speed.end());
  state.counters["speed_max"] = *std::max_element(speed.begin(), speed.end());
  state.counters["wire_bytes"] = v.wire;
  state.counters["ref_wire_bytes"] = v.ref_wire;
  if (bps) {
    v.line_use = median(ours_bps) / bps;
    v.ref_line_use = median(ref_bps) / bps;
    state.counters["line_use"] = v.line_use;
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * static_cast<int64_t>(ours_bps.size()));
  g_verdicts[name] = v;
}

// A noisy line: pairs of our sender to rz and sz to rz on the same relay
// and faults. A pair whose sz run fails still counts our run; the verdict
// is on completions and on the median bytes on the wire of complete runs.
struct NoisyVerdict {
  int pairs = 0, ours_done = 0, ref_done = 0, ours_missed = 0;  // missed: sz completed, we did not
  double wire = 0, ref_wire = 0, seconds = 0, ref_seconds = 0;
  size_t size = 0;
  bool ran = false;
};
std::map<std::string, NoisyVerdict> g_noisy;

void BM_Noisy(benchmark::State& state, const std::string& name, size_t size, RelayFaults faults) {
  std::vector<double> wire, ref_wire, secs, ref_secs;
  NoisyVerdict v;
  v.size = size;
  int i = 0;
  for (auto _ : state) {
    Run ours, ref;
    if (i++ % 2 == 0) {
      ours = run_once(Pair::kOursToRz, true, size, faults);
      ref = run_once(Pair::kSzToRz, true, size, faults);
    } else {
      ref = run_once(Pair::kSzToRz, true, size, faults);
      ours = run_once(Pair::kOursToRz, true, size, faults);
    }
    state.SetIterationTime(ours.seconds);
    ++v.pairs;
    if (ours.ok) {
      ++v.ours_done;
      wire.push_back(static_cast<double>(ours.wire));
      secs.push_back(ours.seconds);
    }
    if (ref.ok) {
      ++v.ref_done;
      ref_wire.push_back(static_cast<double>(ref.wire));
      ref_secs.push_back(ref.seconds);
      if (!ours.ok) ++v.ours_missed;
    }
  }
  v.ran = true;
  v.wire = median(wire);
  v.ref_wire = median(ref_wire);
  v.seconds = median(secs);
  v.ref_seconds = median(ref_secs);
  state.counters["complete"] = v.ours_done;
  state.counters["ref_complete"] = v.ref_done;
  state.counters["wire_x_file"] = v.wire / static_cast<double>(size);
  state.counters["ref_wire_x_file"] = v.ref_wire / static_cast<double>(size);
  state.counters["wire_ratio"] = v.ref_wire > 0 ? v.wire / v.ref_wire : 0;
  g_noisy[name] = v;
}

constexpr size_t kNoisy = 130u * 1024;

struct NoisyCase {
  const char* name;
  size_t size;
  uint64_t xor_every, insert_every;
  uint32_t bps;
  int pairs;
};
// Every case on a pseudo-terminal whose relay holds up to 64 KiB each way.
const NoisyCase kNoisyCases[] = {
    {"noisy_flip10k_ours_to_rz", kNoisy, 10 * 1024, 0, 0, 7},
    {"noisy_flip30k_ours_to_rz", kNoisy, 30 * 1024, 0, 0, 7},
    {"noisy_insert20k_ours_to_rz", kNoisy, 0, 20 * 1024, 0, 7},
    {"noisy960_flip4k_ours_to_rz", 20u * 1024, 4 * 1024, 0, 960, 3},
};

constexpr size_t kBig = 20u * 1024 * 1024;
constexpr size_t kSmall = 20u * 1024;

struct Case {
  const char* name;
  Pair pair;
  bool pty;
  size_t size;
  uint32_t bps;
};
const Case kCases[] = {
    {"socket_ours_to_rz", Pair::kOursToRz, false, kBig, 0},
    {"socket_sz_to_ours", Pair::kSzToOurs, false, kBig, 0},
    {"pty_ours_to_rz", Pair::kOursToRz, true, kBig, 0},
    {"pty_sz_to_ours", Pair::kSzToOurs, true, kBig, 0},
    {"modem960_ours_to_rz", Pair::kOursToRz, false, kSmall, 960},
};

// Compares the verdicts with the targets; false when one is missed, or when
// a case did not run and all should have.
bool check_targets(bool all) {
  bool ok = true;
  std::printf("\nTargets (medians of the pairs, against sz to rz on the same link):\n");
  for (const auto& c : kCases) {
    auto it = g_verdicts.find(c.name);
    if (it == g_verdicts.end() || !it->second.ran) {
      if (!all && it == g_verdicts.end()) continue;
      std::printf("  %-20s did not run  MISSED\n", c.name);
      ok = false;
      continue;
    }
    const Verdict& v = it->second;
    double wire = v.wire / v.ref_wire - 1.0;
    bool met = v.speed >= 1.0;
    if (c.bps) {
      met = met && v.line_use >= 0.93;
      std::printf("  %-20s speed %.4f (>= 1.0), line use %.2f%% (>= 93%%; sz to rz %.2f%%), wire %+.0f bytes  %s\n",
                  c.name, v.speed, v.line_use * 100, v.ref_line_use * 100, v.wire - v.ref_wire, met ? "met" : "MISSED");
    } else {
      met = met && wire <= 0.01;
      std::printf("  %-20s speed %.3f (>= 1.0), wire %+.3f%% (<= +1%%)  %s\n", c.name, v.speed, wire * 100,
                  met ? "met" : "MISSED");
    }
    ok = ok && met;
  }
  for (const auto& c : kNoisyCases) {
    auto it = g_noisy.find(c.name);
    if (it == g_noisy.end() || !it->second.ran) {
      if (!all && it == g_noisy.end()) continue;
      std::printf("  %-28s did not run  MISSED\n", c.name);
      ok = false;
      continue;
    }
    const NoisyVerdict& v = it->second;
    double ratio = v.ref_wire > 0 ? v.wire / v.ref_wire : (v.ref_done == 0 ? 0 : 99);
    bool met = v.ours_missed == 0 && (v.ref_done == 0 || (v.ours_done > 0 && ratio <= 1.05));
    std::printf("  %-28s complete %d/%d (sz to rz %d/%d), wire %.2f x file (sz to rz %.2f), ratio %.3f (<= 1.05), "
                "%.2f s (sz to rz %.2f s)  %s\n",
                c.name, v.ours_done, v.pairs, v.ref_done, v.pairs, v.wire / static_cast<double>(v.size),
                v.ref_wire / static_cast<double>(v.size), ratio, v.seconds, v.ref_seconds, met ? "met" : "MISSED");
    ok = ok && met;
  }
  std::printf(ok ? "All targets met.\n" : "A target was missed.\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pairs=", 8) == 0) {
      pairs = std::atoi(argv[i] + 8);
      continue;
    }
    args.push_back(argv[i]);
  }
  for (const auto& c : kCases) {
    int n = pairs > 0 ? pairs : c.bps ? 5 : 41;
    benchmark::RegisterBenchmark(c.name, BM_Versus, std::string(c.name), c.pair, c.pty, c.size, c.bps)
        ->UseManualTime()
        ->Iterations(n)
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto& c : kNoisyCases) {
    RelayFaults f;
    f.hold = 64 * 1024;
    f.xor_every = c.xor_every;
    f.insert_every = c.insert_every;
    f.bytes_per_second = c.bps;
    benchmark::RegisterBenchmark(c.name, BM_Noisy, std::string(c.name), c.size, f)
        ->UseManualTime()
        ->Iterations(pairs > 0 ? pairs : c.pairs)
        ->Unit(benchmark::kMillisecond);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A run filtered to some cases is judged on those it ran.
  bool filtered = false;
  for (int i = 1; i < argc; ++i) filtered = filtered || std::strncmp(argv[i], "--benchmark_filter", 18) == 0;
  return check_targets(!filtered) ? 0 : 1;
}
