// The door waiting at its main menu: the processor time it uses while the
// caller reads the screen. The menu waits in poll on the caller's line, so
// an idle door should cost next to nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/bbs_fixture.h"
#include "support/pty_program.h"

namespace {

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

void BM_IdleAtMainMenu(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    telmor::test::BbsFixture f;
    f.config.ansi = true;
    f.Write();
    telmor::test::PtyProgram p(telmor::test::BinPath("telmor"), {}, f.door, f.Env());
    if (!p.Start() || !p.WaitFor("Your choice:", 10000)) {
      state.SkipWithError("the door did not reach its menu");
      return;
    }
    long before = cpu_ticks(p.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long after = cpu_ticks(p.Pid());
    p.Send("q");
    p.Wait();
    double used_s = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
    state.counters["cpu_seconds"] = used_s;
    state.counters["cpu_percent_of_a_core"] = 100.0 * used_s / seconds;
  }
}
BENCHMARK(BM_IdleAtMainMenu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
