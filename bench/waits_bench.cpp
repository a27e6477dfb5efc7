// PauseTicks must sleep, not spin: a pause of 9 ticks (about half a second)
// should cost next to no processor time. Google Benchmark's CPU column is
// the figure to read; the cpu_ms counter gives it per pause.
#include <benchmark/benchmark.h>

#include <ctime>

#include "host/waits.h"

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

}  // namespace

BENCHMARK_MAIN();
