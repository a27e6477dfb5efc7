#include "host/waits.h"

#include "platform/clock.h"

namespace telmor {
namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void sleep_for(int64_t ms) {
  if (ms <= 0) return;
  ReleaseTimeSlice();
  // A sleep may end early (a signal); sleep again for what is left. The
  // passes are few and counted, so a clock that stands still cannot hold
  // the door here.
  ClockSource& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicMs() + ms;
  for (int pass = 0; pass < 8; ++pass) {
    int64_t left = deadline - clock.MonotonicMs();
    if (left <= 0) break;
    clock.SleepMs(left);
  }
}

}  // namespace

Multitasker DetectMultitasker() { return Multitasker::kNone; }

void ReleaseTimeSlice() {}

int64_t PauseMilliseconds(int n, uint8_t timing_method) {
  if (n <= 0) return 0;
  switch (timing_method) {
    case 0:
    case 2: return TicksToMs(n);
    case 1: return static_cast<int64_t>(n * 5 + n / 2) * 10;
    default: return 0;
  }
}

void PauseTicks(int n, uint8_t timing_method) { sleep_for(PauseMilliseconds(n, timing_method)); }

bool PauseTicksUntil(int n, uint8_t timing_method, const std::function<bool(int64_t)>& attempt) {
  const int64_t ms = PauseMilliseconds(n, timing_method);
  ClockSource& clock = CurrentClock();
  const int64_t start = clock.MonotonicMs();
  if (attempt(clock.KernelWaits() ? ms : 0)) return true;
  // An attempt that came back early without what it waited for (an error
  // other than "still held") leaves the rest of the pause to sleep, so a
  // retry loop around it never spins.
  const int64_t left = start + ms - clock.MonotonicMs();
  if (left > 0) sleep_for(left);
  return false;
}

DosDate AdvanceDosDate(DosDate d) {
  int days[12];
  for (int i = 0; i < 12; ++i) days[i] = kMonthDays[i];
  days[1] = d.year % 4 == 0 ? 29 : 28;
  if (d.month < 1 || d.month > 12) return d;
  d.day += 1;
  if (d.day > days[d.month - 1]) {
    d.day = 1;
    d.month += 1;
    if (d.month > 12) {
      d.month = 1;
      d.year += 1;
    }
  }
  return d;
}

}  // namespace telmor
