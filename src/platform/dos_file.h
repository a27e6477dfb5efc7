// Files as the door sees them: positioned reads and writes that report DOS
// error codes, and the header region lock.
//
// Error codes: 1 locks not supported, 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 6 invalid handle, 33 lock
// violation, 36 lock table full, 100 short read, 101 short write.
//
// Region locks are open-file-description locks. Classic fcntl locks would
// not do: a process loses every classic lock on a file as soon as it closes
// any descriptor of it, and the file-size repair opens and closes a second
// descriptor while the lock is held. A lock another holder has may be waited
// for in the kernel (F_OFD_SETLKW) for a given time, so the wait ends the
// moment the holder lets go; a timer aimed at the waiting thread ends a wait
// that runs out.
//
// Every open DosFile is on one list, so the program's one exit path can close
// them all (and with them their locks) whichever way the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telmor {

enum class OpenMode {
  kReadWrite,  // the default: read and write, other nodes may do the same
  kReadOnly,
  kWriteOnly,
  kCreate,     // read and write, created or truncated
  kAppend,     // write at the end, created when missing
  kOpenAlways, // read and write, created when missing, never truncated
};

enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyFiles = 4,
  kDosAccessDenied = 5,
  kDosNoShare = 1,          // a lock call the file system does not support
  kDosInvalidHandle = 6,
  kDosLockViolation = 33,
  kDosShareOverflow = 36,   // no lock left in the kernel's table
  kDosReadFault = 100,
  kDosWriteFault = 101,
};

int DosErrorFromErrno(int err);
// The code of a failing region lock: 33 when another holder has it, 36
// when the lock table is full, 1 when the file system takes no locks.
int DosLockErrorFromErrno(int err);

// The operations a FileFaults sees: those of DosFile, then the erasing,
// listing and directory calls of file_system.h.
enum class FileOp {
  kOpen, kRead, kWrite, kLock, kUnlock, kSize,
  kRemove, kList, kMakeDirectory, kEnterDirectory, kRemoveDirectory,
};
inline constexpr int kFileOpCount = static_cast<int>(FileOp::kRemoveDirectory) + 1;

// Test seam: lets a test make chosen operations fail with a DOS code, as a
// busy network drive or another node would.
class FileFaults {
 public:
  virtual ~FileFaults() = default;
  // Returns 0 to let the operation run, or the DOS error it fails with.
  virtual int Inject(FileOp op, const std::string& path) = 0;
};
void SetFileFaults(FileFaults* faults);
// What the installed FileFaults says of this operation (0 when none is).
int InjectedFault(FileOp op, const std::string& path);

class DosFile {
 public:
  DosFile();
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Only a regular file opens: a directory, a named pipe or a device is 5
  // (access denied), at once and without blocking.
  int Open(const std::string& posix_path, OpenMode mode);
  void Close();  // errors on closing are ignored
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

  int ReadAt(int64_t offset, void* buffer, size_t count);         // 100 when short
  int WriteAt(int64_t offset, const void* buffer, size_t count);  // 101 when short
  int Append(const void* buffer, size_t count);
  int64_t Size(int* error = nullptr);
  int Truncate(int64_t size);

  // Region locks; 33 when another holder has the region. With wait_ms
  // above 0 a region another holder has is waited for in the kernel for up
  // to that long and granted as soon as it is let go; 33 when it is still
  // held then. One FileFaults operation either way.
  int LockRegion(int64_t offset, int64_t length, bool exclusive = true, int64_t wait_ms = 0);
  int UnlockRegion(int64_t offset, int64_t length);
  void Commit();  // fdatasync; errors ignored

  // Closes every open DosFile; used by the exit path.
  static void CloseAll();

 private:
  int fd_ = -1;
  std::string path_;
  DosFile* prev_ = nullptr;
  DosFile* next_ = nullptr;
};

// True when a regular file (not a directory or other special file) exists.
bool RegularFileExists(const std::string& posix_path);
bool DirectoryExists(const std::string& posix_path);

}  // namespace telmor
