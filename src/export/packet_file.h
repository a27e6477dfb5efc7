// A file of a packet, written in the work directory through a buffer of a
// fixed size. A failed create or write is kept as a pending error that the
// engines test between areas and when the file is closed, so a write that
// failed part way through a packet is never reported as success.
//
// A file written behind (the packet's large one) has two buffers: a full
// one is written by a thread of its own while the other fills, and its
// failure is pending from the next flush (or the close) on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_file.h"
#include "platform/write_behind.h"

namespace telmor {

class PacketFile {
 public:
  explicit PacketFile(size_t buffer_size, bool write_behind = false)
      : capacity_(buffer_size == 0 ? 1 : buffer_size), write_behind_(write_behind) {}
  ~PacketFile();
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  // Creates the file (an old one is replaced). False when it cannot be
  // created; the error is then pending.
  bool Create(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }

  void Write(std::string_view bytes);
  // The text and a CR LF.
  void WriteLine(std::string_view text = {});

  // Room for n bytes (at most the buffer's size) at the end of the buffer,
  // flushing it first when it has less: what the caller builds there is
  // written once he calls Advance with the bytes he used. Null on a pending
  // error or when n is more than the buffer holds.
  [[nodiscard]] char* Room(size_t n);
  void Advance(size_t n) { used_ += n; }

  // Writes what the buffer holds (written behind: starts writing it);
  // false on a pending error.
  bool Flush();
  // Flushes and closes. False when the file was never open or any write
  // failed. Closing a file that is not open is an error, as it is for DOS.
  bool Close();

  bool Failed() const { return failed_; }
  // Bytes written so far, buffered ones included.
  int64_t Size() const { return written_ + static_cast<int64_t>(used_); }
  const std::string& Path() const { return path_; }

 private:
  // Waits for the write in flight; false when it failed.
  bool written_behind();

  size_t capacity_;
  bool write_behind_;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<char[]> other_buffer_;  // written behind: the one being written
  size_t used_ = 0;
  DosFile file_;
  std::unique_ptr<WriteBehind> behind_;  // made at the first flush
  std::string path_;
  int64_t written_ = 0;
  bool failed_ = false;
};

// Erases a file; false when it exists and cannot be erased.
bool EraseFile(const std::string& path);

}  // namespace telmor
