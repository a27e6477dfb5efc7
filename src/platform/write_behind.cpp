/*
 * Passes one write at a time to a worker thread through fields guarded by mutex_. Start fills them
 * and sets pending_ and busy_; run clears pending_ on taking the job and busy_ once result_ is
 * stored, which releases whoever waits.
 */
#include "platform/write_behind.h"

#include <signal.h>

namespace telmor {

WriteBehind::WriteBehind(DosFile& file) : file_(file) {
  // The thread takes no signal: they stay the door's own thread's, whose
  // waits they are meant to end.
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the signals are blocked before it starts and
  // restored here afterwards.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

WriteBehind::~WriteBehind() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::Start(int64_t at, const void* data, size_t size) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The earlier write's result is not reported here; a caller who needs it calls Wait before the
    // next Start.
    changed_.wait(lock, [this] { return !busy_; });
    at_ = at;
    data_ = data;
    size_ = size;
    pending_ = true;
    busy_ = true;
  }
  changed_.notify_all();
}

int WriteBehind::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return result_;
}

void WriteBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stop_; });
    if (!pending_) return;
    pending_ = false;
    const int64_t at = at_;
    const void* data = data_;
    const size_t size = size_;
    lock.unlock();
    const int result = file_.WriteAt(at, data, size);
    lock.lock();
    result_ = result;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace telmor
