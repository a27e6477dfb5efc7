// Replies per second when the nodes of a BBS run on two computers sharing
// its files from a GlusterFS volume, against the same nodes on local disk:
// six nodes (three through each client of the volume, support/gluster_cluster.h)
// upload a reply packet of 50 replies each at the same moment, into the same
// two bases; the time is from the start of the six uploads to the end of
// the last. Each iteration lays out a fresh BBS, and every reply must be in
// its base exactly once. Needs root and /dev/fuse for the volume; the local
// case runs anywhere.
//
//   build-rel/bin/bench_gluster_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/gluster_cluster.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/scratch.h"
#include "support/shared_volume_bbs.h"
#include "support/spawn.h"

namespace telmor::test {
namespace {

constexpr int kNodes = 6;
constexpr int kRepliesPerNode = 50;
constexpr int kUploadTimeoutMs = 300000;

GlusterCluster* Cluster() {
  static std::unique_ptr<GlusterCluster> cluster;
  if (!cluster && GlusterCluster::Unavailable().empty()) cluster = std::make_unique<GlusterCluster>(3600);
  return cluster && cluster->Ready() ? cluster.get() : nullptr;
}

// One iteration: a fresh BBS, six packets written, six uploads at once.
// The error is empty when every reply landed once.
std::string UploadsAtOnce(const std::vector<std::string>& mounts, int iteration, double& seconds) {
  SharedVolumeBbs bbs("bbs" + std::to_string(iteration), mounts);
  std::vector<std::string> subjects;
  for (int n = 1; n <= kNodes; ++n) {
    std::vector<QwkReply> replies;
    for (int i = 0; i < kRepliesPerNode; ++i) {
      QwkReply r;
      r.from = SharedVolumeBbs::Caller(n);
      r.subject = "B" + std::to_string(n) + "." + std::to_string(i);
      r.conference = bbs.Conference(i % 2 ? "TECH" : "GENERAL");
      r.lines = {"Reply " + r.subject + ".", "", std::string(200, 'x'), "the end"};
      replies.push_back(r);
      subjects.push_back(r.subject);
    }
    if (!WriteReplyArchive(bbs.UploadDir(n), bbs.UploadDir(n) + "/MYBBS.REP", "MYBBS", replies))
      return "the reply packet of node " + std::to_string(n) + " could not be written";
  }
  ScratchDir out;
  std::vector<pid_t> pids;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= kNodes; ++n)
    pids.push_back(Spawn(BinPath("telmor"), {"--upload"}, bbs.NodeDir(n), bbs.Env(n), out / std::to_string(n)));
  std::string error;
  for (size_t i = 0; i < pids.size(); ++i) {
    const int code = pids[i] < 0 ? -2 : WaitFor(pids[i], kUploadTimeoutMs);
    if (code != 0 && error.empty())
      error = "the upload of node " + std::to_string(i + 1) + " ended with " + std::to_string(code);
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!error.empty()) return error;
  std::map<std::string, int> found;
  for (const char* board : {"GENERAL", "TECH"})
    for (const auto& [subject, count] : LiveSubjects(bbs.Base(1, board))) found[subject] += count;
  for (const std::string& s : subjects) {
    if (found[s] == 1) continue;
    // What the node said, and what the check says of the bases.
    std::string why = s + " is in its base " + std::to_string(found[s]) + " times; its node said:\n" +
                        ReadFile(out / s.substr(1, s.find('.') - 1));
    for (const char* board : {"GENERAL", "TECH"})
      why += SpawnAndWait(BinPath("telmor-sysop"), {"check", bbs.Base(1, board)}, "", {}, 60000).output;
    return why;
  }
  return {};
}

void Measure(benchmark::State& state, const std::vector<std::string>& mounts) {
  static int iteration = 0;  // a BBS of its own for every iteration of every repetition
  for (auto _ : state) {
    double seconds = 0;
    const std::string error = UploadsAtOnce(mounts, ++iteration, seconds);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["replies_per_s"] = benchmark::Counter(static_cast<double>(kNodes * kRepliesPerNode),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SixUploadsTwoGlusterClients(benchmark::State& state) {
  GlusterCluster* cluster = Cluster();
  if (!cluster) {
    const std::string why = GlusterCluster::Unavailable();
    state.SkipWithError(why.empty() ? "the GlusterFS volume could not be stood up" : why.c_str());
    return;
  }
  const std::string m1 = cluster->Mount(1), m2 = cluster->Mount(2);
  Measure(state, {m1, m1, m1, m2, m2, m2});
}
BENCHMARK(BM_SixUploadsTwoGlusterClients)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SixUploadsLocalDisk(benchmark::State& state) {
  ScratchDir disk;
  Measure(state, std::vector<std::string>(kNodes, disk.Path()));
}
BENCHMARK(BM_SixUploadsLocalDisk)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telmor::test

BENCHMARK_MAIN();
