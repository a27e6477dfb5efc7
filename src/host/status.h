// The outcome of a host operation on a file: success, or what failed, with
// the DOS error code and the file's name as the door assigned it (the text
// a caller or sysop sees in an error line). The host layer reports; only the
// door decides what a failure shows, logs and ends with.
#pragma once

#include <string>
#include <utility>

namespace telmor {

enum class FailureKind {
  kNone,      // success
  kNotFound,  // the file is in none of the places it may lie
  kOpen,      // it exists but cannot be opened
  kRead,      // a read failed (after any retries)
  kWrite,     // a write failed (after any retries)
  kLock,      // the lock was refused
  kUnlock,    // the lock could not be released
  kSize,      // the file's size could not be taken
  kVersion,   // the file belongs to another version of the host
  kDamaged,   // the file's own layout contradicts itself
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status Failure(FailureKind kind, int dos_code, std::string file) {
    Status s;
    s.kind_ = kind;
    s.dos_code_ = dos_code;
    s.file_ = std::move(file);
    return s;
  }

  bool Ok() const { return kind_ == FailureKind::kNone; }
  explicit operator bool() const { return Ok(); }
  FailureKind Kind() const { return kind_; }
  int DosCode() const { return dos_code_; }  // 0 where the failure has none
  const std::string& File() const { return file_; }

 private:
  FailureKind kind_ = FailureKind::kNone;
  int dos_code_ = 0;
  std::string file_;
};

}  // namespace telmor
