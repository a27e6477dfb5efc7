// Shared record files: the one road by which the door reads and writes the
// host's data files beside the other nodes. Their header and free records
// are laid out in shared_layout.h.
//
// One lock per file: a region lock on the 12 header bytes, nested within the
// program, taken only on a system of more than one node. Whoever changes a
// header, a free chain, tree links, message chains, counters or a member's
// pointer holds it across the whole change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/shared_layout.h"
#include "platform/bytes.h"
#include "platform/dos_file.h"

namespace telmor {

enum class FileErrorKind { kLock, kUnlock, kRead, kWrite };

struct SharedFile {
  std::string assigned_path;  // as the door names it (shown in error lines)
  std::string posix_path;     // where it lies
  DosFile file;
  bool open = false;
  int16_t lock_depth = 0;
  uint16_t record_size = 0;
  int32_t data_start = 0;
  SharedFileHeader header;
  bool multi_node = false;    // the system has more than one node: take the region lock
  uint8_t timing_method = 0;  // how retries reckon their pauses (see host/waits.h)
};

// Names the file: the text shown in messages and the resolved path.
void AssignShared(SharedFile& f, const std::string& assigned_path, const std::string& posix_path);

bool OpenShared(SharedFile& f);
void CloseShared(SharedFile& f);
// The lock by hand: only this layer pairs the two calls. Everyone else
// holds a SharedLock.
bool LockShared(SharedFile& f);
void UnlockShared(SharedFile& f);

// Holds a file's lock from its making to its end: Held() says whether the
// lock was granted (a refusal has been reported); the lock is released when
// the guard goes, on every path out of the scope that made it. Locks nest,
// so a guard inside another only moves the file's depth.
class [[nodiscard]] SharedLock {
 public:
  explicit SharedLock(SharedFile& f) : file_(f), held_(LockShared(f)) {}
  ~SharedLock() {
    if (held_) UnlockShared(file_);
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  bool Held() const { return held_; }

 private:
  SharedFile& file_;
  bool held_;
};

// Transfers with retries; they return only on success (a failure that
// survives the retries ends the run with exit code 2).
void ReadAt(SharedFile& f, void* buffer, int64_t offset, uint32_t count);
void WriteAt(SharedFile& f, const void* buffer, int64_t offset, uint32_t count);

void ReadFileHeader(SharedFile& f);
void WriteFileHeader(SharedFile& f);
int64_t RecordOffset(const SharedFile& f, int32_t n);
int32_t RecordCount(SharedFile& f);
void ReadRecord(SharedFile& f, int32_t n, void* buffer);
void WriteRecord(SharedFile& f, int32_t n, const void* buffer);
int32_t AllocateRecord(SharedFile& f);
void FreeRecord(SharedFile& f, int32_t n);
int32_t NextRecordNumber(SharedFile& f);
void GrowFile(SharedFile& f, int count);
void SyncFileSize(SharedFile& f);
void CommitFile(SharedFile& f);
void ReportFileError(SharedFile& f, FileErrorKind kind, int code);

// Opens a file without the shared layout (a node table, a file directory's
// own file) for the byte-wise transfers ReadAt and WriteAt: no header is
// read and no record size is known.
bool OpenBytewise(SharedFile& f, OpenMode mode = OpenMode::kReadWrite);

// Where the error lines of this layer go: the console unless a test
// catches them. An empty sink puts the console back.
using ErrorLineSink = std::function<void(const std::string& line)>;
void SetErrorLineSink(ErrorLineSink sink);

}  // namespace telmor
