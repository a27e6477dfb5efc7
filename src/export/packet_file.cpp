#include "export/packet_file.h"

#include "platform/file_system.h"

namespace telmor {

PacketFile::~PacketFile() {
  if (file_.IsOpen()) Close();
}

bool PacketFile::Create(const std::string& path) {
  path_ = path;
  buffer_.clear();
  buffer_.reserve(capacity_);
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
    const size_t room = capacity_ - buffer_.size();
    const size_t n = bytes.size() < room ? bytes.size() : room;
    buffer_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (buffer_.size() == capacity_ && !Flush()) return;
  }
}

void PacketFile::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

bool PacketFile::Flush() {
  if (failed_ || !file_.IsOpen()) return false;
  if (buffer_.empty()) return true;
  if (file_.WriteAt(written_, buffer_.data(), buffer_.size()) != kDosOk) {
    failed_ = true;
    return false;
  }
  written_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return true;
}

bool PacketFile::Close() {
  if (!file_.IsOpen()) {
    failed_ = true;
    return false;
  }
  Flush();
  file_.Close();
  return !failed_;
}

bool EraseFile(const std::string& path) {
  const int e = RemoveFile(path);
  return e == kDosOk || e == kDosFileNotFound;
}

}  // namespace telmor
