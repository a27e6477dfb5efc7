// A console channel for tests: keys arrive at chosen moments of a FakeClock,
// and everything written is kept. While no key is due, a read waits by
// moving the fake clock on, so two minutes of silence pass at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"

namespace telmor::test {

struct FakeChannelState {
  std::string written;
  std::deque<std::pair<int64_t, std::string>> keys;  // (due at ms, bytes)
  bool end_after_keys = false;  // end of input once the keys are used up
  int64_t reads = 0;
};

class FakeChannel : public ConsoleChannel {
 public:
  FakeChannel(std::shared_ptr<FakeChannelState> state, FakeClock* clock)
      : state_(std::move(state)), clock_(clock) {}
  void Write(const uint8_t* data, size_t n) override {
    state_->written.append(reinterpret_cast<const char*>(data), n);
  }
  int Read(uint8_t* buf, size_t n, int timeout_ms) override;

 private:
  std::shared_ptr<FakeChannelState> state_;
  FakeClock* clock_;
};

// Installs a FakeClock and a FakeChannel on the door's console for one test,
// and takes both away again.
class FakeConsole {
 public:
  explicit FakeConsole(bool ansi, bool remote = false);
  ~FakeConsole();
  // Keys that arrive `at_ms` after the start of the test.
  void KeysAt(int64_t at_ms, const std::string& bytes);
  void Keys(const std::string& bytes) { KeysAt(0, bytes); }
  void EndInputAfterKeys() { state_->end_after_keys = true; }
  const std::string& Written() const { return state_->written; }
  void ClearWritten() { state_->written.clear(); }
  FakeClock& Clock() { return clock_; }

 private:
  FakeClock clock_;
  std::shared_ptr<FakeChannelState> state_ = std::make_shared<FakeChannelState>();
};

}  // namespace telmor::test
