// Shared record files. The header and the free mark are read and written
// through shared_layout.h. Failures are returned, never acted on here. A file whose header is not sound (HeaderIsSound)
// is damaged: OpenShared refuses it with "Damaged header on file PATH".
#include "host/shared_file.h"

#include <algorithm>

#include "host/waits.h"

namespace telmor {
namespace {

constexpr int kLockAttempts = 46;
constexpr int kTransferRetries = 120;
constexpr int kRetryPauseTicks = 9;
constexpr int kGrowStep = 16;
constexpr uint32_t kSyncChunk = 65535;


Status failure(const SharedFile& f, FailureKind kind, int code) {
  return Status::Failure(kind, code, f.assigned_path);
}

// The LOCK and UNLOCK lines: the run goes on after them.
void show_lock_line(const SharedFile& f, FailureKind kind, int code) {
  ShowErrorLine(FileErrorLine(failure(f, kind, code)));
}

bool lock_service_failed(int e) {
  return e == kDosNoShare || e == kDosInvalidHandle || e == kDosShareOverflow;
}

// Lock or unlock the 12 header bytes, which stand for the whole file. The
// lock is taken whatever the number of nodes: a sysop's tool or a second
// door beside the caller writes the same files on a system of one node. A
// lock held elsewhere is waited for: 46 attempts, each waiting in the
// kernel for up to 9 ticks and granted as soon as the holder lets go. *code
// is the last DOS error (0 on success); a failure of the lock service
// itself (not loaded, a bad handle, its table full) is the returned failure.
Status LockRegion(bool lock, SharedFile& f, int* code) {
  *code = kDosOk;
  int e = kDosOk;
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    PauseTicksUntil(kRetryPauseTicks, f.TimingMethod, [&](int64_t wait_ms) {
      e = lock ? f.file.LockRegion(0, kSharedHeaderSize, true, wait_ms)
               : f.file.UnlockRegion(0, kSharedHeaderSize);
      return e == kDosOk || lock_service_failed(e);
    });
    if (e == kDosOk) break;
    if (lock_service_failed(e)) return failure(f, FailureKind::kShare, e);
  }
  *code = e;
  return {};
}

Status sync_file_size(SharedFile& f);

// One transfer with the retries of the shared-file discipline: access denied
// or a lock violation is tried again after a pause, up to 120 retries (121
// attempts in all); a short read on the first pass repairs a stale file size
// once. Whatever is left is the failure.
Status transfer(SharedFile& f, bool write, void* buffer, int64_t offset, uint32_t count,
                bool may_sync) {
  if (!f.fault.Ok()) return f.fault;
  int retries = 0;
  bool first_pass = true;
  int e = kDosOk;
  for (;;) {
    e = write ? f.file.WriteAt(offset, buffer, count) : f.file.ReadAt(offset, buffer, count);
    bool again = false;
    if (!write && e == kDosReadFault && first_pass && may_sync) {
      TELMOR_TRY(sync_file_size(f));
      again = true;
    }
    if ((e == kDosAccessDenied || e == kDosLockViolation) && retries < kTransferRetries) {
      PauseTicks(kRetryPauseTicks, f.TimingMethod);
      ++retries;
      again = true;
    }
    first_pass = false;
    if (!again) break;
  }
  if (e != kDosOk) return failure(f, write ? FailureKind::kWrite : FailureKind::kRead, e);
  return {};
}

// ReadFileHeader that says whether the header was read (the lock granted).
Result<bool> read_header(SharedFile& f) {
  const SharedLock lock(f);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return false;
  Bytes b(kSharedHeaderSize, 0);
  TELMOR_TRY(ReadAt(f, b.data(), 0, kSharedHeaderSize));
  f.header = DecodeSharedHeader(b);
  return true;
}

Result<int64_t> file_size(SharedFile& f) {
  int e = kDosOk;
  int64_t size = f.file.Size(&e);
  // A size this handle cannot take is a failed read of the file.
  if (e != kDosOk) return failure(f, FailureKind::kRead, e);
  return size;
}

// Another node may have made the file longer through its own handle while
// this handle still holds the old size. A second descriptor sees the real
// size; the missing tail is read through it and written back through this
// one, which changes no byte. The region lock is an open-file-description
// lock, so closing the second descriptor leaves it in place.
Status sync_file_size(SharedFile& f) {
  TELMOR_ASSIGN(const int64_t s1, file_size(f));
  SharedFile second;
  AssignShared(second, f.assigned_path, f.posix_path);
  second.TimingMethod = f.TimingMethod;
  if (second.file.Open(f.posix_path, OpenMode::kReadOnly) != kDosOk) return {};
  second.open = true;
  Status st = [&]() -> Status {
    TELMOR_ASSIGN(const int64_t s2, file_size(second));
    Bytes chunk;
    for (int64_t at = s1; at < s2;) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(s2 - at, kSyncChunk));
      chunk.resize(n);
      TELMOR_TRY(transfer(second, false, chunk.data(), at, n, false));
      TELMOR_TRY(transfer(f, true, chunk.data(), at, n, true));
      at += n;
    }
    return {};
  }();
  second.file.Close();
  second.open = false;
  return st;
}

}  // namespace


void AssignShared(SharedFile& f, const std::string& assigned_path, const std::string& posix_path) {
  f.assigned_path = assigned_path;
  f.posix_path = posix_path;
}

Result<bool> OpenShared(SharedFile& f) {
  if (f.open) CloseShared(f);
  if (f.file.Open(f.posix_path, OpenMode::kReadWrite) != kDosOk) return false;
  f.open = true;
  f.lock_depth = 0;
  f.record_size = 0;
  f.data_start = 0;
  f.fault = Status();
  // The callers count on an opened file having a valid header: one that
  // could not be read (the lock refused) or that is damaged leaves the file
  // closed rather than open with a record size of 0. So does a failed
  // transfer, which is passed up.
  Result<bool> read = read_header(f);
  if (!read.Ok() || !read.Value()) {
    CloseShared(f);
    return read;
  }
  Result<int64_t> size = file_size(f);
  if (!size.Ok()) {
    CloseShared(f);
    return size.status();
  }
  if (!HeaderIsSound(f.header, size.Value())) {
    ShowErrorLine("Damaged header on file " + f.assigned_path);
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
  f.fault = Status();
  return true;
}

void CloseShared(SharedFile& f) {
  if (!f.open) return;
  if (f.lock_depth > 0) {
    f.lock_depth = 1;
    (void)UnlockShared(f);  // kept by f.fault, which the next open clears
  }
  f.file.Close();
  f.open = false;
  f.lock_depth = 0;
}

Result<bool> LockShared(SharedFile& f) {
  if (f.lock_depth > 0) {
    ++f.lock_depth;
    return true;
  }
  int e = kDosOk;
  TELMOR_TRY(LockRegion(true, f, &e));
  if (e != kDosOk) {
    show_lock_line(f, FailureKind::kLock, e);
    return false;
  }
  f.lock_depth = 1;
  return true;
}

Status UnlockShared(SharedFile& f) {
  if (f.lock_depth <= 0) return {};
  --f.lock_depth;
  if (f.lock_depth == 0) {
    int e = kDosOk;
    Status st = LockRegion(false, f, &e);
    if (!st.Ok()) {
      if (f.fault.Ok()) f.fault = st;
      return st;
    }
    if (e != kDosOk) show_lock_line(f, FailureKind::kUnlock, e);
  }
  return {};
}

Status ReadAt(SharedFile& f, void* buffer, int64_t offset, uint32_t count) {
  return transfer(f, false, buffer, offset, count, true);
}

Status WriteAt(SharedFile& f, const void* buffer, int64_t offset, uint32_t count) {
  return transfer(f, true, const_cast<void*>(buffer), offset, count, true);
}

Status ReadFileHeader(SharedFile& f) { return read_header(f).status(); }

Status WriteFileHeader(SharedFile& f) {
  const SharedLock lock(f);
  TELMOR_TRY(lock.Failure());
  if (!lock.Held()) return {};
  const Bytes b = EncodeSharedHeader(f.header);
  return WriteAt(f, b.data(), 0, kSharedHeaderSize);
}

int64_t RecordOffset(const SharedFile& f, int32_t n) {
  return (static_cast<int64_t>(n) - 1) * f.record_size + f.data_start;
}

Result<int32_t> RecordCount(SharedFile& f) {
  TELMOR_ASSIGN(const int64_t size, file_size(f));
  if (f.record_size == 0 || size <= f.data_start) return 0;
  int64_t n = (size - f.data_start) / f.record_size;
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// Record 0 and below would lie over the header: reading one is a failed
// read, and writing one is refused before it overwrites the header.
Status ReadRecord(SharedFile& f, int32_t n, void* buffer) {
  if (n < 1) return failure(f, FailureKind::kRead, kDosReadFault);
  return ReadAt(f, buffer, RecordOffset(f, n), f.record_size);
}

Status WriteRecord(SharedFile& f, int32_t n, const void* buffer) {
  if (n < 1) return failure(f, FailureKind::kWrite, kDosWriteFault);
  return WriteAt(f, buffer, RecordOffset(f, n), f.record_size);
}

Status GrowFile(SharedFile& f, int count) {
  if (count <= 0 || f.record_size == 0) return {};
  Bytes block(static_cast<size_t>(count) * f.record_size, 0);
  TELMOR_TRY(SyncFileSize(f));
  TELMOR_TRY(ReadFileHeader(f));
  TELMOR_ASSIGN(const int32_t n, RecordCount(f));
  for (int i = 1; i <= count; ++i) {
    std::span<uint8_t> slot(block.data() + static_cast<size_t>(i - 1) * f.record_size,
                            f.record_size);
    EncodeFreeMark({kFreeRecordMark, i == count ? f.header.first_free : n + i + 1}, slot);
  }
  TELMOR_TRY(WriteAt(f, block.data(), RecordOffset(f, n + 1), static_cast<uint32_t>(block.size())));
  CommitFile(f);
  f.header.first_free = n + 1;
  return WriteFileHeader(f);
}

Result<int32_t> AllocateRecord(SharedFile& f) {
  TELMOR_TRY(ReadFileHeader(f));
  int32_t n = f.header.first_free;
  if (n != 0) {
    // A chain that points past the file or at a record in use is damaged:
    // following it would hand out a live record. It is dropped and a fresh
    // block takes its place; the records it held stay where they are.
    Bytes mark(kFreeMarkSize, 0);
    TELMOR_ASSIGN(const int32_t records, RecordCount(f));
    bool sound = n > 0 && n <= records;
    if (sound) {
      TELMOR_TRY(ReadAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize));
      sound = DecodeFreeMark(mark).status == kFreeRecordMark;
    }
    if (sound) {
      // The record leaves the chain before it loses its mark: a write that
      // fails in between leaves a free record that no chain holds (space
      // lost), never a chain that runs through a record in use.
      FreeMark m = DecodeFreeMark(mark);
      f.header.first_free = m.next;
      TELMOR_TRY(WriteFileHeader(f));
      m.status = 0;
      EncodeFreeMark(m, mark);
      TELMOR_TRY(WriteAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize));
    } else {
      n = 0;
      f.header.first_free = 0;
      TELMOR_TRY(WriteFileHeader(f));
    }
  }
  if (f.header.first_free == 0) TELMOR_TRY(GrowFile(f, kGrowStep));
  if (n == 0) {
    TELMOR_TRY(ReadFileHeader(f));
    n = f.header.first_free;
    f.header.first_free = n + 1;
    TELMOR_TRY(WriteFileHeader(f));
  }
  return n;
}

Status FreeRecord(SharedFile& f, int32_t n) {
  // Only a record of the file can join the chain; anything else would lead
  // the next allocation over the header or past the end.
  TELMOR_ASSIGN(const int32_t records, RecordCount(f));
  if (n < 1 || n > records) return {};
  TELMOR_TRY(ReadFileHeader(f));
  const int32_t old = f.header.first_free;
  // Marked first, then put at the head of the chain: a write that fails in
  // between leaves a free record that no chain holds, never a chain whose
  // head is a record in use.
  Bytes mark(kFreeMarkSize, 0);
  TELMOR_TRY(ReadAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize));
  EncodeFreeMark({kFreeRecordMark, old}, mark);
  TELMOR_TRY(WriteAt(f, mark.data(), RecordOffset(f, n), kFreeMarkSize));
  f.header.first_free = n;
  return WriteFileHeader(f);
}

Result<int32_t> NextRecordNumber(SharedFile& f) {
  TELMOR_TRY(ReadFileHeader(f));
  if (f.header.first_free != 0) return f.header.first_free;
  TELMOR_TRY(SyncFileSize(f));
  TELMOR_ASSIGN(const int32_t records, RecordCount(f));
  return records + 1;
}

Status SyncFileSize(SharedFile& f) { return sync_file_size(f); }

void CommitFile(SharedFile& f) { f.file.Commit(); }

}  // namespace telmor
