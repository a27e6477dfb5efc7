// Shared record files: the one road by which the door reads and writes the
// host's data files beside the other nodes. Their header and free records
// are laid out in shared_layout.h.
//
// One lock per file: a region lock on the 12 header bytes, nested within the
// program, taken on every system, one node or many. Whoever changes a
// header, a free chain, tree links, message chains, counters or a member's
// pointer holds it across the whole change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/shared_layout.h"
#include "host/status.h"
#include "platform/bytes.h"
#include "platform/dos_file.h"
#include "platform/error_lines.h"

namespace telmor {

struct SharedFile {
  std::string assigned_path;  // as the door names it (shown in error lines)
  std::string posix_path;     // where it lies
  DosFile file;
  bool open = false;
  int16_t lock_depth = 0;
  uint16_t record_size = 0;
  int32_t data_start = 0;
  SharedFileHeader header;
  uint8_t TimingMethod = 0;  // how retries reckon their pauses (see host/waits.h)
  // A failure of the lock service met where nobody could be told (a guard
  // releasing the lock as it goes): every later transfer on the file
  // returns it instead of going on.
  Status fault;
};

// Names the file: the text shown in messages and the resolved path.
void AssignShared(SharedFile& f, const std::string& assigned_path, const std::string& posix_path);

// Opens the file and reads its header. False (the file left closed) when
// it cannot be opened, when the lock for reading the header is refused, or
// when the header is damaged ("Damaged header on file PATH" is shown). A
// failed transfer on the way is returned as the failure.
[[nodiscard]] Result<bool> OpenShared(SharedFile& f);
void CloseShared(SharedFile& f);
// The lock by hand: only this layer pairs the two calls. Everyone else
// holds a SharedLock. A lock another node holds is waited for and taken the
// moment it is let go; one kept past 46 attempts of 9 ticks each is shown
// as the LOCK error line and gives false; a failure of the lock service is
// the failure.
[[nodiscard]] Result<bool> LockShared(SharedFile& f);
[[nodiscard]] Status UnlockShared(SharedFile& f);

// Holds a file's lock from its making to its end: Held() says whether the
// lock was granted (a refusal has been shown and the caller skips the
// change that needed it); Failure() is the failure of the lock service, ok
// otherwise. The lock is released when the guard goes, on every path out
// of the scope that made it. Locks nest, so a guard inside another only
// moves the file's depth.
class [[nodiscard]] SharedLock {
 public:
  explicit SharedLock(SharedFile& f) : file_(f) {
    Result<bool> r = LockShared(f);
    held_ = r.Ok() && r.Value();
    failure_ = r.status();
  }
  ~SharedLock() {
    // A failure here is kept by the file (SharedFile::fault).
    if (held_) (void)UnlockShared(file_);
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  bool Held() const { return held_; }
  const Status& Failure() const { return failure_; }

 private:
  SharedFile& file_;
  bool held_ = false;
  Status failure_;
};

// Transfers with retries. A failure that survives them (access denied or a
// lock violation 121 times, a short read a size repair cannot cure, any
// other DOS error) is returned with its kind, code and the file's name; the
// caller stops and passes it up.
[[nodiscard]] Status ReadAt(SharedFile& f, void* buffer, int64_t offset, uint32_t count);
[[nodiscard]] Status WriteAt(SharedFile& f, const void* buffer, int64_t offset, uint32_t count);

// The 12 header bytes to and from the header image under the file's lock;
// nothing is transferred when the lock is refused.
[[nodiscard]] Status ReadFileHeader(SharedFile& f);
[[nodiscard]] Status WriteFileHeader(SharedFile& f);
int64_t RecordOffset(const SharedFile& f, int32_t n);
[[nodiscard]] Result<int32_t> RecordCount(SharedFile& f);
// Record n, at least 1: a record 0 or below is a failed read or write, and
// nothing is written over the header.
[[nodiscard]] Status ReadRecord(SharedFile& f, int32_t n, void* buffer);
[[nodiscard]] Status WriteRecord(SharedFile& f, int32_t n, const void* buffer);
[[nodiscard]] Result<int32_t> AllocateRecord(SharedFile& f);
[[nodiscard]] Status FreeRecord(SharedFile& f, int32_t n);
[[nodiscard]] Result<int32_t> NextRecordNumber(SharedFile& f);
[[nodiscard]] Status GrowFile(SharedFile& f, int count);
[[nodiscard]] Status SyncFileSize(SharedFile& f);
void CommitFile(SharedFile& f);

// Opens a file without the shared layout (a node table, a file directory's
// own file) for the byte-wise transfers ReadAt and WriteAt: no header is
// read and no record size is known.
[[nodiscard]] bool OpenBytewise(SharedFile& f, OpenMode mode = OpenMode::kReadWrite);

// The lines this layer shows itself (a damaged header, a lock refused or
// not released) go through ShowErrorLine (platform/error_lines.h), where a
// test may catch them.

}  // namespace telmor
