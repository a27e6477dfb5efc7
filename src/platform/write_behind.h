// Writes of a file made by a thread of their own, one at a time, while the
// caller goes on with the next buffer: the file system's work (copying the
// bytes, finding them pages) and the caller's own run side by side. The
// caller hands a buffer over with Start and leaves it alone until Wait has
// said that its write is done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/dos_file.h"

namespace telmor {

class WriteBehind {
 public:
  // The file stays open, and is written by no one else, while this lives.
  explicit WriteBehind(DosFile& file);
  // Waits for the write in flight and ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Starts writing `size` bytes of `data` at offset `at`, after waiting for
  // the write before.
  void Start(int64_t at, const void* data, size_t size);
  // Waits for the write in flight; the DOS result of the last write that
  // was started (kDosOk when none was).
  int Wait();

 private:
  void run();

  DosFile& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;  // a write is handed over and not yet taken
  bool busy_ = false;     // a write is handed over or being made
  bool stop_ = false;
  int64_t at_ = 0;
  const void* data_ = nullptr;
  size_t size_ = 0;
  int result_ = kDosOk;
  std::thread thread_;
};

}  // namespace telmor
