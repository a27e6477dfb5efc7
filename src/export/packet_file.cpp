/*
 * Gathers bytes in a buffer and writes them out one buffer after another, each at the offset where
 * the last one ended. Create has to come first; Write, Room and Close all send the bytes through
 * Flush, and the first failure sets failed_, which drops later writes until the next Create.
 */
#include "export/packet_file.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"

namespace telmor {

PacketFile::~PacketFile() {
  if (file_.IsOpen()) Close();
}

bool PacketFile::Create(const std::string& path) {
  behind_.reset();
  path_ = path;
  if (buffer_ == nullptr) buffer_ = std::make_unique<char[]>(capacity_);
  used_ = 0;
  written_ = 0;
  failed_ = file_.Open(path, OpenMode::kCreate) != kDosOk;
  return !failed_;
}

void PacketFile::Write(std::string_view bytes) {
  if (failed_ || !file_.IsOpen()) {
    failed_ = true;
    return;
  }
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), capacity_ - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    // Advance may have left the buffer full; the pass then copies 0 bytes, and this flush makes
    // room, so the loop cannot stall.
    if (used_ == capacity_ && !Flush()) return;
  }
}

void PacketFile::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

char* PacketFile::Room(size_t n) {
  if (failed_ || !file_.IsOpen()) {
    failed_ = true;
    return nullptr;
  }
  if (n > capacity_) return nullptr;
  if (capacity_ - used_ < n && !Flush()) return nullptr;
  return buffer_.get() + used_;
}

bool PacketFile::written_behind() {
  if (behind_ != nullptr && behind_->Wait() != kDosOk) failed_ = true;
  return !failed_;
}

bool PacketFile::Flush() {
  if (failed_ || !file_.IsOpen()) return false;
  if (used_ == 0) return true;
  if (write_behind_) {
    // The other buffer may still be in flight, so it is waited for before the swap makes it the
    // one to fill.
    if (!written_behind()) return false;
    if (behind_ == nullptr) {
      behind_ = std::make_unique<WriteBehind>(file_);
      other_buffer_ = std::make_unique<char[]>(capacity_);
    }
    behind_->Start(written_, buffer_.get(), used_);
    std::swap(buffer_, other_buffer_);
  } else if (file_.WriteAt(written_, buffer_.get(), used_) != kDosOk) {
    failed_ = true;
    return false;
  }
  written_ += static_cast<int64_t>(used_);
  used_ = 0;
  return true;
}

bool PacketFile::Close() {
  if (!file_.IsOpen()) {
    failed_ = true;
    return false;
  }
  // Both results are passed over because failed_ keeps them, and the file is closed even after a
  // failure.
  Flush();
  written_behind();
  behind_.reset();
  file_.Close();
  return !failed_;
}

bool EraseFile(const std::string& path) {
  const int e = RemoveFile(path);
  return e == kDosOk || e == kDosFileNotFound;
}

}  // namespace telmor
