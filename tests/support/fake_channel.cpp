/*
 * Replays scripted keys against a fake clock: a read hands over bytes that are due, or moves the
 * clock on by the time the wait would take. The console's channel and the test share one state.
 */
#include "support/fake_channel.h"

#include <cstring>

namespace telmor::test {

int FakeChannel::Read(uint8_t* buf, size_t n, int timeout_ms) {
  ++state_->reads;
  auto& keys = state_->keys;
  if (keys.empty()) {
    if (state_->end_after_keys) return -1;
    if (timeout_ms > 0) clock_->SleepMs(timeout_ms);
    else if (timeout_ms < 0) clock_->SleepMs(3600 * 1000);  // nothing will ever come
    return 0;
  }
  int64_t now = clock_->MonotonicMs();
  // Only the front entry is looked at, so keys must be queued in order of time.
  int64_t due = keys.front().first;
  if (due > now) {
    int64_t wait = due - now;
    // With a key due at 500 and the clock at 100, a timeout of 200 ends at 300 with nothing.
    if (timeout_ms >= 0 && wait > timeout_ms) {
      clock_->SleepMs(timeout_ms);
      return 0;
    }
    clock_->SleepMs(wait);
  }
  std::string& bytes = keys.front().second;
  size_t take = bytes.size() < n ? bytes.size() : n;
  std::memcpy(buf, bytes.data(), take);
  bytes.erase(0, take);
  if (bytes.empty()) keys.pop_front();
  return static_cast<int>(take);
}

FakeConsole::FakeConsole(bool ansi, bool remote) {
  SetClockSource(&clock_);
  CurrentConsole().Attach(std::make_unique<FakeChannel>(state_, &clock_));
  CurrentConsole().SetAnsi(ansi);
  CurrentConsole().SetRemote(remote);
}

FakeConsole::~FakeConsole() {
  CurrentConsole().Attach(nullptr);
  SetClockSource(nullptr);
}

void FakeConsole::KeysAt(int64_t at_ms, const std::string& bytes) {
  state_->keys.emplace_back(at_ms, bytes);
}

}  // namespace telmor::test
