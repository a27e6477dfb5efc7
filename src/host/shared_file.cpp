// Shared record files. The header and the free mark are read and written
// through shared_layout.h. A file whose header is not sound (HeaderIsSound)
// is damaged: OpenShared refuses it with "Damaged header on file PATH".
#include "host/shared_file.h"

#include <algorithm>

#include "host/waits.h"
#include "platform/console.h"
#include "platform/exit_path.h"

namespace telmor {
namespace {

constexpr int kLockAttempts = 46;
constexpr int kTransferRetries = 120;
constexpr int kRetryPauseTicks = 9;
constexpr int kGrowStep = 16;
constexpr uint32_t kSyncChunk = 65535;

ErrorLineSink g_sink;

void error_line(const std::string& line) {
  if (g_sink) g_sink(line);
  else console().WriteLine(line);
}

const char* kind_word(FileErrorKind kind) {
  switch (kind) {
    case FileErrorKind::kLock: return "LOCK";
    case FileErrorKind::kUnlock: return "UNLOCK";
    case FileErrorKind::kRead: return "READ";
    case FileErrorKind::kWrite: return "WRITE";
  }
  return "";
}

// Lock or unlock the 12 header bytes, which stand for the whole file. A
// single-node system takes no locks at all. A lock held elsewhere is waited
// for: 46 attempts with a pause of 9 ticks after each failure.
int LockRegion(bool lock, SharedFile& f) {
  if (!f.multi_node) return kDosOk;
  int e = kDosOk;
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    e = lock ? f.file.LockRegion(0, kSharedHeaderSize) : f.file.UnlockRegion(0, kSharedHeaderSize);
    if (e == kDosOk) break;
    const char* fatal = nullptr;
    if (e == kDosNoShare) fatal = "Share not detected.  Load SHARE.EXE or equivalent.";
    if (e == kDosInvalidHandle) fatal = "Invalid file handle";
    if (e == kDosShareOverflow) fatal = "SHARE buffer overflow";
    if (fatal) {
      error_line("");
      error_line(fatal);
      ExitProgram(2);
    }
    PauseTicks(kRetryPauseTicks, f.timing_method);
  }
  return e;
}

// One transfer with the retries of the shared-file discipline: access denied
// or a lock violation is tried again after a pause, up to 120 retries (121
// attempts in all); a short read on the first pass repairs a stale file size
// once. Whatever is left ends the run.
void transfer(SharedFile& f, bool write, void* buffer, int64_t offset, uint32_t count,
              bool may_sync) {
  int retries = 0;
  bool first_pass = true;
  int e = kDosOk;
  for (;;) {
    e = write ? f.file.WriteAt(offset, buffer, count) : f.file.ReadAt(offset, buffer, count);
    bool again = false;
    if (!write && e == kDosReadFault && first_pass && may_sync) {
      SyncFileSize(f);
      again = true;
    }
    if ((e == kDosAccessDenied || e == kDosLockViolation) && retries < kTransferRetries) {
      PauseTicks(kRetryPauseTicks, f.timing_method);
      ++retries;
      again = true;
    }
    first_pass = false;
    if (!again) break;
  }
  if (e != kDosOk) ReportFileError(f, write ? FileErrorKind::kWrite : FileErrorKind::kRead, e);
}

// ReadFileHeader that says whether the header was read (the lock granted).
bool read_header(SharedFile& f) {
  if (!LockShared(f)) return false;
  Bytes b(kSharedHeaderSize, 0);
  ReadAt(f, b.data(), 0, kSharedHeaderSize);
  f.header = DecodeSharedHeader(b);
  UnlockShared(f);
  return true;
}

int64_t file_size(SharedFile& f) {
  int e = kDosOk;
  int64_t size = f.file.Size(&e);
  if (e != kDosOk) ReportFileError(f, FileErrorKind::kRead, e);
  return size;
}

}  // namespace

void SetErrorLineSink(ErrorLineSink sink) { g_sink = std::move(sink); }

void AssignShared(SharedFile& f, const std::string& assigned_path, const std::string& posix_path) {
  f.assigned_path = assigned_path;
  f.posix_path = posix_path;
}

bool OpenShared(SharedFile& f) {
  if (f.open) CloseShared(f);
  if (f.file.Open(f.posix_path, OpenMode::kReadWrite) != kDosOk) return false;
  f.open = true;
  f.lock_depth = 0;
  f.record_size = 0;
  f.data_start = 0;
  // The callers count on an opened file having a valid header: one that
  // could not be read (the lock refused) or that is damaged leaves the file
  // closed rather than open with a record size of 0.
  if (!read_header(f)) {
    CloseShared(f);
    return false;
  }
  if (!HeaderIsSound(f.header, file_size(f))) {
    error_line("Damaged header on file " + f.assigned_path);
    CloseShared(f);
    return false;
  }
  f.record_size = f.header.record_size;
  f.data_start = f.header.data_start;
  return true;
}

bool OpenBytewise(SharedFile& f, OpenMode mode) {
  if (f.open) CloseShared(f);
  if (f.file.Open(f.posix_path, mode) != kDosOk) return false;
  f.open = true;
  f.lock_depth = 0;
  f.record_size = 0;
  f.data_start = 0;
  f.header = SharedFileHeader{};
  return true;
}

void CloseShared(SharedFile& f) {
  if (!f.open) return;
  if (f.lock_depth > 0) {
    f.lock_depth = 1;
    UnlockShared(f);
  }
  f.file.Close();
  f.open = false;
  f.lock_depth = 0;
}

bool LockShared(SharedFile& f) {
  if (f.lock_depth > 0) {
    ++f.lock_depth;
    return true;
  }
  int e = LockRegion(true, f);
  if (e != kDosOk) {
    ReportFileError(f, FileErrorKind::kLock, e);
    return false;
  }
  f.lock_depth = 1;
  return true;
}

void UnlockShared(SharedFile& f) {
  if (f.lock_depth <= 0) return;
  --f.lock_depth;
  if (f.lock_depth == 0) {
    int e = LockRegion(false, f);
    if (e != kDosOk) ReportFileError(f, FileErrorKind::kUnlock, e);
  }
}

void ReadAt(SharedFile& f, void* buffer, int64_t offset, uint32_t count) {
  transfer(f, false, buffer, offset, count, true);
}

void WriteAt(SharedFile& f, const void* buffer, int64_t offset, uint32_t count) {
  transfer(f, true, const_cast<void*>(buffer), offset, count, true);
}

void ReadFileHeader(SharedFile& f) { read_header(f); }

void WriteFileHeader(SharedFile& f) {
  if (!LockShared(f)) return;
  const Bytes b = EncodeSharedHeader(f.header);
  WriteAt(f, b.data(), 0, kSharedHeaderSize);
  UnlockShared(f);
}

int64_t RecordOffset(const SharedFile& f, int32_t n) {
  return (static_cast<int64_t>(n) - 1) * f.record_size + f.data_start;
}

int32_t RecordCount(SharedFile& f) {
  int64_t size = file_size(f);
  if (f.record_size == 0 || size <= f.data_start) return 0;
  int64_t n = (size - f.data_start) / f.record_size;
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// Record 0 and below would lie over the header: reading one is a failed
// read, and writing one is refused before it overwrites the header.
void ReadRecord(SharedFile& f, int32_t n, void* buffer) {
  if (n < 1) ReportFileError(f, FileErrorKind::kRead, kDosReadFault);
  ReadAt(f, buffer, RecordOffset(f, n), f.record_size);
}

void WriteRecord(SharedFile& f, int32_t n, const void* buffer) {
  if (n < 1) ReportFileError(f, FileErrorKind::kWrite, kDosWriteFault);
  WriteAt(f, buffer, RecordOffset(f, n), f.record_size);
}

void GrowFile(SharedFile& f, int count) {
  if (count <= 0 || f.record_size == 0) return;
  Bytes block(static_cast<size_t>(count) * f.record_size, 0);
  SyncFileSize(f);
  ReadFileHeader(f);
  const int32_t n = RecordCount(f);
  for (int i = 1; i <= count; ++i) {
    std::span<uint8_t> slot(block.data() + static_cast<size_t>(i - 1) * f.record_size,
                            f.record_size);
    EncodeFreeMark({kFreeRecordMark, i == count ? f.header.first_free : n + i + 1}, slot);
  }
  WriteAt(f, block.data(), RecordOffset(f, n + 1), static_cast<uint32_t>(block.size()));
  CommitFile(f);
  f.header.first_free = n + 1;
  WriteFileHeader(f);
}

int32_t AllocateRecord(SharedFile& f) {
  ReadFileHeader(f);
  int32_t n = f.header.first_free;
  if (n != 0) {
    // A chain that points past the file or at a record in use is damaged:
    // following it would hand out a live record. It is dropped and a fresh
    // block takes its place; the records it held stay where they are.
    Bytes mark(kFreeMarkSize, 0);
    bool sound = n > 0 && n <= RecordCount(f);
    if (sound) {
      ReadAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize);
      sound = DecodeFreeMark(mark).status == kFreeRecordMark;
    }
    if (sound) {
      FreeMark m = DecodeFreeMark(mark);
      m.status = 0;
      EncodeFreeMark(m, mark);
      WriteAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize);
      f.header.first_free = m.next;
    } else {
      n = 0;
      f.header.first_free = 0;
    }
    WriteFileHeader(f);
  }
  if (f.header.first_free == 0) GrowFile(f, kGrowStep);
  if (n == 0) {
    ReadFileHeader(f);
    n = f.header.first_free;
    f.header.first_free = n + 1;
    WriteFileHeader(f);
  }
  return n;
}

void FreeRecord(SharedFile& f, int32_t n) {
  // Only a record of the file can join the chain; anything else would lead
  // the next allocation over the header or past the end.
  if (n < 1 || n > RecordCount(f)) return;
  ReadFileHeader(f);
  const int32_t old = f.header.first_free;
  f.header.first_free = n;
  WriteFileHeader(f);
  Bytes mark(kFreeMarkSize, 0);
  ReadAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize);
  EncodeFreeMark({kFreeRecordMark, old}, mark);
  WriteAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize);
}

int32_t NextRecordNumber(SharedFile& f) {
  ReadFileHeader(f);
  if (f.header.first_free != 0) return f.header.first_free;
  SyncFileSize(f);
  return RecordCount(f) + 1;
}

// Another node may have made the file longer through its own handle while
// this handle still holds the old size. A second descriptor sees the real
// size; the missing tail is read through it and written back through this
// one, which changes no byte. The region lock is an open-file-description
// lock, so closing the second descriptor leaves it in place.
void SyncFileSize(SharedFile& f) {
  const int64_t s1 = file_size(f);
  SharedFile second;
  AssignShared(second, f.assigned_path, f.posix_path);
  second.timing_method = f.timing_method;
  if (second.file.Open(f.posix_path, OpenMode::kReadOnly) != kDosOk) return;
  second.open = true;
  const int64_t s2 = file_size(second);
  Bytes chunk;
  for (int64_t at = s1; at < s2;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(s2 - at, kSyncChunk));
    chunk.resize(n);
    transfer(second, false, chunk.data(), at, n, false);
    WriteAt(f, chunk.data(), at, n);
    at += n;
  }
  second.file.Close();
  second.open = false;
}

void CommitFile(SharedFile& f) { f.file.Commit(); }

void ReportFileError(SharedFile& f, FileErrorKind kind, int code) {
  error_line(std::string(kind_word(kind)) + " Error " + std::to_string(code) + " on file " +
             f.assigned_path);
  if (kind == FileErrorKind::kRead || kind == FileErrorKind::kWrite) ExitProgram(2);
}

}  // namespace telmor
