// The door's clock: PC timer ticks (18.2 per second) on the monotonic clock,
// and the local date and time of day.
//
// TELMOR_CLOCK (an ISO date and time, 1991-01-06T21:05:03) starts the date
// and time there; they then run on in real time. Tests replace the whole
// source with a fake whose time moves only when told to (or when something
// sleeps on it), so timers expire without waiting.
#pragma once

#include <cstdint>
#include <string_view>

namespace telmor {

struct LocalTime {
  int year = 0;   // full year, 1991
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 0 = Sunday
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual int64_t MonotonicMs() = 0;      // never goes back
  virtual void SleepMs(int64_t ms) = 0;   // blocks; never spins
  virtual LocalTime LocalNow() = 0;
  // Whether a wait may block in the kernel for the time it is given (a lock
  // wait that ends the moment the holder lets go). The real clock says yes;
  // a fake clock's time moves only by its sleeps, so a wait on it only tries
  // and then sleeps out the time.
  virtual bool KernelWaits() const { return false; }
};

// The clock in use (the real one unless a test installed another).
ClockSource& CurrentClock();
void SetClockSource(ClockSource* source);  // nullptr: back to the real one

// Timer ticks since the clock started: 18.2 per second.
uint32_t ClockTicks();
int64_t TicksToMs(int64_t ticks);
LocalTime ClockNow();
void SleepMs(int64_t ms);

// Parses "YYYY-MM-DDTHH:MM:SS" (a blank may stand for the T).
bool ParseIsoClock(std::string_view text, LocalTime& out);

// A fake clock for tests: time advances by Advance() and by every sleep;
// waits on it do not block in the kernel.
class FakeClock : public ClockSource {
 public:
  explicit FakeClock(LocalTime start = {1991, 1, 6, 21, 5, 3, 0});
  int64_t MonotonicMs() override { return now_ms_; }
  void SleepMs(int64_t ms) override;
  LocalTime LocalNow() override;
  void Advance(int64_t ms) { now_ms_ += ms; }
  int64_t SleptMs() const { return slept_ms_; }

 private:
  LocalTime start_;
  int64_t now_ms_ = 0;
  int64_t slept_ms_ = 0;
};

}  // namespace telmor
