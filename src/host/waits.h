// Waiting for another node, and the calendar step of the host's date.
//
// The door waits only when another node holds something it needs: a lock or
// a file region. On a modern kernel the kernel is the multitasker, so a
// pause blocks in the clock's sleep for the time asked and never spins; an
// idle door costs no processor time. A pause spent waiting for a lock blocks
// in the kernel's lock call instead and ends the moment the lock is granted.
// The timing method of the configuration still decides how the length of a
// pause is reckoned:
//   0  timer ticks (18.2 per second)
//   1  hundredths of a second: n ticks count as n * 5 + n / 2 hundredths
//   2  timer ticks, as method 0
//   any other value: no pause at all
#pragma once

#include <cstdint>
#include <functional>

namespace telmor {

enum class Multitasker { kNone, kDoubleDos, kDesqview };

// Start-up: there is no multitasker to find here; the kernel shares the
// processor.
Multitasker DetectMultitasker();

// Gives the processor away once. The kernel schedules; nothing to do.
void ReleaseTimeSlice();

// Waits about n timer ticks by the configuration's timing method (0 until
// the configuration is loaded), asleep.
void PauseTicks(int n, uint8_t timing_method);

// A pause of n ticks, as PauseTicks, that ends as soon as `attempt` has
// what it waits for. attempt(ms) may block in the kernel for up to ms (a
// lock wait that is granted the moment the holder lets go) and returns true
// when the wait is over: it got what it waited for, or can never get it.
// Whatever part of the pause it leaves is slept. On a clock that does not
// wait in the kernel (a test's fake clock) the attempt is given 0 ms: it
// only tries, and the pause passes as a sleep. True when the attempt said
// the wait is over.
bool PauseTicksUntil(int n, uint8_t timing_method, const std::function<bool(int64_t ms)>& attempt);

// How long PauseTicks(n) sleeps under a timing method, in milliseconds.
int64_t PauseMilliseconds(int n, uint8_t timing_method);

struct DosDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const DosDate&) const = default;
};

// The day after a date. Every year divisible by 4 is a leap year, the
// centuries included, as the host's calendar step counts them. Nothing here
// sets the system date: the door never changes the machine's clock.
DosDate AdvanceDosDate(DosDate date);

}  // namespace telmor
