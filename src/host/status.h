// The outcome of a host operation on a file: success, or what failed, with
// the DOS error code and the file's name as the door assigned it (the text
// a caller or sysop sees in an error line). The host layer reports; only the
// door decides what a failure shows, logs and ends with.
//
// A failed transfer (a read, a write or a size query that survived its
// retries) and a broken lock service are not something any caller works
// around: whoever gets one stops what it is doing, lets its guards release
// the locks and files it holds, and passes the status up. Outcomes a caller
// does handle (a file that is not there, a lock another node keeps) are
// plain results beside an ok status.
#pragma once

#include <optional>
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
  kShare,     // the lock service itself failed (not loaded, bad handle, table full)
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

// A value, or the failure that kept it from being made.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  Result(Status failure) : status_(std::move(failure)) {}  // NOLINT: so is passing one up

  bool Ok() const { return status_.Ok(); }
  const Status& status() const { return status_; }
  // Only on success.
  T& Value() { return *value_; }
  const T& Value() const { return *value_; }
  // The value, or `fallback` after a failure.
  T ValueOr(T fallback) const { return Ok() ? *value_ : std::move(fallback); }

 private:
  Status status_;
  std::optional<T> value_;
};

inline const Status& AsStatus(const Status& s) { return s; }
template <class T>
const Status& AsStatus(const Result<T>& r) {
  return r.status();
}

// The line of a transfer or lock failure: "READ Error 5 on file C:\SL\USER.SL2"
// (kinds LOCK, UNLOCK, READ, WRITE; any other kind reads as READ).
std::string FileErrorLine(const Status& s);

}  // namespace telmor

#define TELMOR_CONCAT_INNER(a, b) a##b
#define TELMOR_CONCAT(a, b) TELMOR_CONCAT_INNER(a, b)

// Returns the failure of a Status or Result expression from the enclosing
// function (which returns a Status or a Result).
#define TELMOR_TRY(expr)                                              \
  do {                                                                \
    if (::telmor::Status telmor_try_st = ::telmor::AsStatus(expr);    \
        !telmor_try_st.Ok())                                          \
      return telmor_try_st;                                           \
  } while (0)

// Declares or assigns `lhs` from the value of a Result expression, or
// returns its failure from the enclosing function.
#define TELMOR_ASSIGN(lhs, expr) TELMOR_ASSIGN_IMPL(TELMOR_CONCAT(telmor_result_, __LINE__), lhs, expr)
#define TELMOR_ASSIGN_IMPL(tmp, lhs, expr)         \
  auto tmp = (expr);                               \
  if (!tmp.Ok()) return tmp.status();              \
  lhs = std::move(tmp.Value())
