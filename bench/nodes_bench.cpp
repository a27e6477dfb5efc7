// Eight nodes uploading at once: eight callers, each at his own node, each
// sending a reply packet of 100 replies into the bases all nodes share, all
// eight `telmor --upload` started at the same moment, against the same eight
// uploads one after another. The nodes exclude each other by the header
// lock of each file; a node that finds it held waits in the kernel and goes
// on the moment it is let go.
//
// A post holds its base's header lock from its first text block to its
// last counter, so posts into one base follow one another whatever the
// waiting: the uploads at once gain on the uploads in turn by the work
// outside the posts and by posts into different bases going side by side.
// Two cases: the replies spread evenly over GENERAL, TECH and private mail
// (/3), and every reply into GENERAL (/1), the bound of one busy base.
//
// Each round lays two fresh copies of the BBS and runs both ways, in
// alternating order; afterwards every reply must be in its base exactly
// once, the base headers must count them, and `telmor-sysop check` must
// find every base sound, or the benchmark fails. The counters give the
// median times and the ratio at once / in turn: its median, quartiles and
// lowest and highest value over the rounds; upload_cpu_s is the processor
// time the eight uploads take (the floor of the time at once on a machine
// with fewer idle cores than nodes).
//
//   build-rel/bin/bench_nodes_bench
//
// TELMOR_BENCH_DOOR names another door program to measure (an older build,
// for a baseline).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "soak/soak_bbs.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/spawn.h"

namespace {

using namespace telmor::test;

constexpr int kRepliesEach = 100;
constexpr int kTimeoutMs = 300000;
const char* const kBoards[] = {"GENERAL", "TECH", "MAIL"};

std::string door_program() {
  const char* v = std::getenv("TELMOR_BENCH_DOOR");
  return v && *v ? v : BinPath("telmor");
}

std::string subject_of(int node, int k) {
  return "N" + std::to_string(node) + " #" + std::to_string(k);
}

// Reply k's base when the replies go into `boards` bases (1 or 3).
const char* board_of(int k, int boards) { return kBoards[k % boards]; }

// Processor time of the programs this one started and waited for.
double children_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// A BBS of eight nodes with every node's reply packet in its upload
// directory. Each packet is written in one sitting, so its replies carry
// one minute; the nodes' minutes differ.
struct Bbs {
  SoakBbs bbs;
  int boards;
  std::string error;

  explicit Bbs(int boards_used) : boards(boards_used) {
    for (int n = 1; n <= kSoakNodes; ++n) {
      std::vector<QwkReply> replies;
      for (int k = 0; k < kRepliesEach; ++k) {
        QwkReply r;
        r.from = CallerName(n);
        r.subject = subject_of(n, k);
        r.time = "21:" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        const std::string board = board_of(k, boards);
        r.conference = bbs.conference.at(board);
        if (board == "MAIL") {
          r.is_private = true;
          r.to = CallerName(n % kSoakNodes + 1);
        }
        r.lines = {"Reply " + std::to_string(k) + " from node " + std::to_string(n) + ".", "",
                   std::string(static_cast<size_t>(40 + (k * 37) % 400), 'q'), "The end."};
        replies.push_back(r);
      }
      const std::string dir = bbs.UploadDir(n);
      if (!WriteReplyArchive(dir, dir + "/MYBBS.REP", "MYBBS", replies))
        error = "zip failed for node " + std::to_string(n);
    }
  }

  pid_t Start(int n) {
    return Spawn(door_program(), {"--upload"}, bbs.NodeDir(n), bbs.Env(),
                 bbs.f.root / ("upload" + std::to_string(n) + ".out"));
  }

  // Runs the eight uploads at once or in turn; the seconds they took, or
  // below 0 when one failed. cpu_s: the processor time the uploads took.
  double Run(bool at_once, double& cpu_s) {
    const double cpu_before = children_cpu_s();
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    if (at_once) {
      std::vector<pid_t> pids;
      for (int n = 1; n <= kSoakNodes; ++n) pids.push_back(Start(n));
      for (pid_t pid : pids) ok &= pid > 0 && WaitFor(pid, kTimeoutMs) == 0;
    } else {
      for (int n = 1; n <= kSoakNodes; ++n) {
        const pid_t pid = Start(n);
        ok &= pid > 0 && WaitFor(pid, kTimeoutMs) == 0;
      }
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_s = children_cpu_s() - cpu_before;
    if (!ok) error = "an upload failed (see " + bbs.f.root.Path() + "/upload*.out)";
    return ok ? took : -1;
  }

  // Every reply once in its base, nothing else new, every base sound.
  bool Verify() {
    for (const char* board : kBoards) {
      const BaseCounts c = ReadBase(bbs.Base(board));
      int expected = 0;
      for (int n = 1; n <= kSoakNodes; ++n)
        for (int k = 0; k < kRepliesEach; ++k) {
          if (board_of(k, boards) != std::string(board)) continue;
          ++expected;
          const auto it = c.subjects.find(subject_of(n, k));
          if (it == c.subjects.end() || it->second != 1) {
            error = subject_of(n, k) + " is not once in " + board;
            return false;
          }
        }
      const int samples = std::string(board) == "MAIL" ? 0 : 4;
      if (c.message_count != expected + samples) {
        error = std::string(board) + " counts " + std::to_string(c.message_count) +
                " messages instead of " + std::to_string(expected + samples);
        return false;
      }
      const Spawned check =
          SpawnAndWait(BinPath("telmor-sysop"), {"check", bbs.Base(board)}, "", {}, kTimeoutMs);
      if (check.code != 0) {
        error = std::string(board) + " is not sound:\n" + check.output;
        return false;
      }
    }
    return true;
  }
};

// The value below which a share q of the figures lies (0.5: the median),
// between neighbours where it falls between two.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

void BM_EightNodesUploadAtOnceAgainstInTurn(benchmark::State& state) {
  const int boards = static_cast<int>(state.range(0));
  std::vector<double> in_turn, at_once, ratio, cpu;
  int round = 0;
  for (auto _ : state) {
    double took[2] = {0, 0};  // [0] in turn, [1] at once
    // Alternating order, so neither way always runs on a machine the other
    // has just warmed.
    for (int i = 0; i < 2; ++i) {
      const bool once = (i + round) % 2 == 1;
      Bbs b(boards);
      if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
      }
      double cpu_s = 0;
      took[once] = b.Run(once, cpu_s);
      cpu.push_back(cpu_s);
      if (took[once] < 0 || !b.Verify()) {
        state.SkipWithError(b.error.c_str());
        return;
      }
    }
    state.SetIterationTime(took[1]);
    in_turn.push_back(took[0]);
    at_once.push_back(took[1]);
    ratio.push_back(took[1] / took[0]);
    ++round;
  }
  if (ratio.empty()) return;
  state.counters["in_turn_s"] = quantile(in_turn, 0.5);
  state.counters["at_once_s"] = quantile(at_once, 0.5);
  state.counters["upload_cpu_s"] = quantile(cpu, 0.5);
  state.counters["ratio"] = quantile(ratio, 0.5);
  state.counters["ratio_q1"] = quantile(ratio, 0.25);
  state.counters["ratio_q3"] = quantile(ratio, 0.75);
  state.counters["ratio_min"] = quantile(ratio, 0);
  state.counters["ratio_max"] = quantile(ratio, 1);
}
BENCHMARK(BM_EightNodesUploadAtOnceAgainstInTurn)
    ->Arg(3)
    ->Arg(1)
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
