/*
 * Checks how pauses in ticks become milliseconds, how waits use the installed clock, and how a DOS
 * date moves on by one day. Tests that wait install a fake clock with SetClockSource and read
 * slept and elapsed time from it, so no real time needs to pass. They end by setting nullptr,
 * because the source is global while the fakes are locals that go out of scope.
 */
#include "host/waits.h"

#include <gtest/gtest.h>

#include "host/system_config.h"
#include "platform/clock.h"

namespace telmor {
namespace {

// The method 1 rows fit 5.5 hundredths a tick, rounded down to whole hundredths: 9 ticks give
// 49.5, then 49, then 490 ms. Methods 0 and 2 share TicksToMs.
TEST(Waits, PauseLengthByTimingMethod) {
  struct Case {
    int ticks;
    uint8_t method;
    int64_t ms;
  } cases[] = {
      {9, 0, TicksToMs(9)},
      {9, 1, 490},  // 9 ticks are 49 hundredths
      {9, 2, TicksToMs(9)},
      {1, 1, 50},   // 1 tick: 5 hundredths (the half is dropped)
      {2, 1, 110},
      {9, 3, 0},    // any other method: no pause
      {9, 255, 0},
      {0, 0, 0},
      {-4, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PauseMilliseconds(c.ticks, c.method), c.ms) << c.ticks << " ticks, method "
                                                          << int(c.method);
  EXPECT_GE(TicksToMs(9), 490);
  EXPECT_LE(TicksToMs(9), 500);
}

TEST(Waits, PauseSleepsOnTheClockForEveryMethod) {
  for (uint8_t method : {0, 1, 2, 3}) {
    FakeClock clock;
    SetClockSource(&clock);
    PauseTicks(9, method);
    EXPECT_EQ(clock.SleptMs(), PauseMilliseconds(9, method)) << int(method);
    EXPECT_EQ(clock.MonotonicMs(), clock.SleptMs());
  }
  SetClockSource(nullptr);
}

// A fake clock that lets waits block, as the real one does: an attempt's
// own wait moves its time.
class WaitingFakeClock : public FakeClock {
 public:
  bool KernelWaits() const override { return true; }
};

// A clock with KernelWaits offers the attempt the full pause, a plain fake offers 0. If the
// attempt returns false, the part of the pause it did not use is slept; if it returns true,
// nothing more is slept, so a grant after 7 ms costs 7 ms in total.
TEST(Waits, APauseUntilGivesTheAttemptTheTimeItMayWaitAndSleepsTheRest) {
  const int64_t pause = PauseMilliseconds(9, 0);
  struct Case {
    const char* name;
    bool kernel_waits;
    int64_t attempt_waits;  // how long the attempt blocked (on a waiting clock)
    bool over;              // what the attempt said
    int64_t offered, slept, total;
  } cases[] = {
      {"fake clock, still held: tried at once, the pause slept", false, 0, false, 0, pause, pause},
      {"fake clock, granted: no pause", false, 0, true, 0, 0, 0},
      {"kernel wait ran out", true, pause, false, pause, 0, pause},
      {"kernel wait granted after 7 ms", true, 7, true, pause, 0, 7},
      {"an error at once: the rest slept", true, 0, false, pause, pause, pause},
  };
  for (const Case& c : cases) {
    FakeClock fake;
    WaitingFakeClock waiting;
    FakeClock& clock = c.kernel_waits ? waiting : fake;
    SetClockSource(&clock);
    // No case expects -1, so it shows up if the attempt was not called.
    int64_t offered = -1;
    const bool over = PauseTicksUntil(9, 0, [&](int64_t ms) {
      offered = ms;
      // Moves the time without counting as sleep, which keeps the attempt's own wait apart from
      // SleptMs.
      clock.Advance(c.attempt_waits);
      return c.over;
    });
    EXPECT_EQ(over, c.over) << c.name;
    EXPECT_EQ(offered, c.offered) << c.name;
    EXPECT_EQ(clock.SleptMs(), c.slept) << c.name;
    EXPECT_EQ(clock.MonotonicMs(), c.total) << c.name;
  }
  SetClockSource(nullptr);
}

TEST(Waits, DetectionLeavesNoMultitaskerAndTheFirstTimingMethod) {
  EXPECT_EQ(DetectMultitasker(), Multitasker::kNone);
  EXPECT_EQ(SystemConfig{}.TimingMethod, 0);  // until the configuration is loaded
  ReleaseTimeSlice();                          // nothing to give away: returns at once
}

// In the Gregorian calendar 1900 and 2100 have no February 29, so a standard date routine used
// here would fail those two rows.
TEST(Waits, AdvanceDosDateCountsEveryFourthYearAsLeap) {
  struct Case {
    DosDate from, to;
  } cases[] = {
      {{1992, 2, 28}, {1992, 2, 29}},
      {{1991, 2, 28}, {1991, 3, 1}},
      {{1992, 2, 29}, {1992, 3, 1}},
      {{1991, 12, 31}, {1992, 1, 1}},
      {{1900, 2, 28}, {1900, 2, 29}},  // centuries count as leap years too
      {{2100, 2, 28}, {2100, 2, 29}},
      {{2000, 2, 28}, {2000, 2, 29}},
      {{1991, 4, 30}, {1991, 5, 1}},
      {{1991, 1, 30}, {1991, 1, 31}},
      {{1991, 1, 31}, {1991, 2, 1}},
      {{1991, 6, 15}, {1991, 6, 16}},
  };
  for (const Case& c : cases) {
    DosDate got = AdvanceDosDate(c.from);
    EXPECT_EQ(got, c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day << " gave "
                         << got.year << "-" << got.month << "-" << got.day;
  }
}

}  // namespace
}  // namespace telmor
