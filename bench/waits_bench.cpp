// PauseTicks must sleep, not spin: a pause of 9 ticks (about half a second)
// should cost next to no processor time. Google Benchmark's CPU column is
// the figure to read; the cpu_ms counter gives it per pause.
//
// A lock another process holds is waited for in the kernel: the waiter is
// granted it within moments of the release (late_us, from the holder's
// unlock to the waiter's grant, on the system's monotonic clock) and spends
// next to no processor time on a wait of 200 ms (cpu_ms).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "host/shared_file.h"
#include "host/waits.h"
#include "support/scratch.h"
#include "writers/host_writers.h"

namespace {

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_PauseTicks9(benchmark::State& state) {
  const auto timing_method = static_cast<uint8_t>(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    double before = process_cpu_ms();
    telmor::PauseTicks(9, timing_method);
    cpu += process_cpu_ms() - before;
  }
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PauseTicks9)->Arg(0)->Arg(1)->Arg(2)->Iterations(4)->Unit(benchmark::kMillisecond);

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void BM_LockTakenAfterAnotherProcessLetsGo(benchmark::State& state) {
  const int hold_ms = static_cast<int>(state.range(0));
  telmor::test::ScratchDir dir;
  const std::string path = dir / "DATA.SL2";
  if (!telmor::CreateSharedFile(path, 32, 24)) {
    state.SkipWithError("no shared file");
    return;
  }
  std::vector<double> late_us;
  double cpu = 0;
  for (auto _ : state) {
    int told[2];
    if (pipe(told) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      telmor::DosFile f;
      if (f.Open(path, telmor::OpenMode::kReadWrite) != telmor::kDosOk) _exit(1);
      if (f.LockRegion(0, telmor::kSharedHeaderSize) != telmor::kDosOk) _exit(2);
      char c = 'L';
      if (write(told[1], &c, 1) != 1) _exit(3);
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      const int64_t at = monotonic_ns();
      f.UnlockRegion(0, telmor::kSharedHeaderSize);
      if (write(told[1], &at, sizeof at) != sizeof at) _exit(4);
      _exit(0);
    }
    char c = 0;
    if (read(told[0], &c, 1) != 1) state.SkipWithError("the holder did not start");
    telmor::SharedFile f;
    telmor::AssignShared(f, "DATA.SL2", path);
    const double before = process_cpu_ms();
    const bool opened = telmor::OpenShared(f).Ok() && f.open;  // waits for the lock
    cpu += process_cpu_ms() - before;
    const int64_t granted = monotonic_ns();
    int64_t released = 0;
    if (read(told[0], &released, sizeof released) != sizeof released || !opened)
      state.SkipWithError("the lock was not taken");
    late_us.push_back(static_cast<double>(granted - released) / 1000.0);
    telmor::CloseShared(f);
    close(told[0]);
    close(told[1]);
    waitpid(pid, nullptr, 0);
  }
  std::sort(late_us.begin(), late_us.end());
  state.counters["late_us_median"] = late_us[late_us.size() / 2];
  state.counters["late_us_max"] = late_us.back();
  state.counters["cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LockTakenAfterAnotherProcessLetsGo)
    ->Arg(200)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
