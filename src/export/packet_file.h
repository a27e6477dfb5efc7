// A file of a packet, written in the work directory through a buffer of a
// fixed size. A failed create or write is kept as a pending error that the
// engines test between areas and when the file is closed, so a write that
// failed part way through a packet is never reported as success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_file.h"

namespace telmor {

class PacketFile {
 public:
  explicit PacketFile(size_t buffer_size) : capacity_(buffer_size == 0 ? 1 : buffer_size) {}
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

  // Writes what the buffer holds; false on a pending error.
  bool Flush();
  // Flushes and closes. False when the file was never open or any write
  // failed. Closing a file that is not open is an error, as it is for DOS.
  bool Close();

  bool Failed() const { return failed_; }
  // Bytes written so far, buffered ones included.
  int64_t Size() const { return written_ + static_cast<int64_t>(used_); }
  const std::string& Path() const { return path_; }

 private:
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  DosFile file_;
  std::string path_;
  int64_t written_ = 0;
  bool failed_ = false;
};

// Erases a file; false when it exists and cannot be erased.
bool EraseFile(const std::string& path);

}  // namespace telmor
