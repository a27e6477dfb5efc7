/*
 * Supplies monotonic milliseconds, sleeps, and the local date and time through one replaceable
 * source. The free functions go through CurrentClock, which returns the installed source or a
 * RealClock built on first use. A given start date, real or fake, moves on by elapsed milliseconds
 * through add_seconds, so the time zone plays no part there.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace telmor {
namespace {

int64_t steady_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Broken-down time of `base` moved on by `seconds`, computed on a naive
// calendar (no time zone), so TELMOR_CLOCK reads back exactly as given.
LocalTime add_seconds(const LocalTime& base, int64_t seconds) {
  tm t{};
  t.tm_year = base.year - 1900;
  t.tm_mon = base.month - 1;
  t.tm_mday = base.day;
  t.tm_hour = base.hour;
  t.tm_min = base.minute;
  t.tm_sec = base.second;
  // timegm and gmtime_r do the carrying: 1991-01-06 23:59:59 plus 2 seconds gives 1991-01-07
  // 00:00:01, and the weekday comes out with it.
  time_t epoch = timegm(&t) + static_cast<time_t>(seconds);
  tm out{};
  gmtime_r(&epoch, &out);
  LocalTime r;
  r.year = out.tm_year + 1900;
  r.month = out.tm_mon + 1;
  r.day = out.tm_mday;
  r.hour = out.tm_hour;
  r.minute = out.tm_min;
  r.second = out.tm_sec;
  r.weekday = out.tm_wday;
  return r;
}

class RealClock : public ClockSource {
 public:
  RealClock() : start_ms_(steady_ms()) {
    const char* env = std::getenv("TELMOR_CLOCK");
    // A malformed value leaves fixed_ false, and the system's local time is used.
    if (env && *env && ParseIsoClock(env, fixed_start_)) fixed_ = true;
  }
  int64_t MonotonicMs() override { return steady_ms() - start_ms_; }
  void SleepMs(int64_t ms) override {
    if (ms <= 0) return;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // nanosleep writes the time left back into ts, so a signal neither shortens nor restarts the
    // sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  bool KernelWaits() const override { return true; }
  LocalTime LocalNow() override {
    if (fixed_) return add_seconds(fixed_start_, MonotonicMs() / 1000);
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    LocalTime r;
    r.year = t.tm_year + 1900;
    r.month = t.tm_mon + 1;
    r.day = t.tm_mday;
    r.hour = t.tm_hour;
    r.minute = t.tm_min;
    r.second = t.tm_sec;
    r.weekday = t.tm_wday;
    return r;
  }

 private:
  int64_t start_ms_;
  bool fixed_ = false;
  LocalTime fixed_start_;
};

ClockSource* g_source = nullptr;

}  // namespace

ClockSource& CurrentClock() {
  // Built on the first call, which is where MonotonicMs starts from 0 and TELMOR_CLOCK is read.
  static RealClock real;
  return g_source ? *g_source : real;
}

// The source is not owned: it must stay alive until another one, or nullptr, is set.
void SetClockSource(ClockSource* source) { g_source = source; }

// Multiplies before dividing to keep the fraction: 1000 ms gives 18 ticks. The cast wraps the
// count at 2^32.
uint32_t ClockTicks() {
  // 18.2065 ticks per second, as the PC timer counts them.
  return static_cast<uint32_t>(CurrentClock().MonotonicMs() * 182065 / 10000000);
}

// Rounds down: 18 ticks give 988 ms, at which ClockTicks still reads 17.
int64_t TicksToMs(int64_t ticks) { return ticks * 10000000 / 182065; }

LocalTime ClockNow() { return CurrentClock().LocalNow(); }

void SleepMs(int64_t ms) { CurrentClock().SleepMs(ms); }

bool ParseIsoClock(std::string_view s, LocalTime& out) {
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  LocalTime t;
  // The length is tested first, so the fixed positions exist; text after the 19th character is
  // ignored.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':')
    return false;
  if (!num(0, 4, t.year) || !num(5, 2, t.month) || !num(8, 2, t.day) || !num(11, 2, t.hour) ||
      !num(14, 2, t.minute) || !num(17, 2, t.second))
    return false;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59)
    return false;
  out = add_seconds(t, 0);  // fills the weekday
  return true;
}

FakeClock::FakeClock(LocalTime start) : start_(add_seconds(start, 0)) {}

void FakeClock::SleepMs(int64_t ms) {
  // Ignoring zero and negative sleeps keeps a sleep from moving the fake time back.
  if (ms <= 0) return;
  now_ms_ += ms;
  slept_ms_ += ms;
}

LocalTime FakeClock::LocalNow() { return add_seconds(start_, now_ms_ / 1000); }

}  // namespace telmor
