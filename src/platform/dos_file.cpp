#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace telmor {
namespace {

FileFaults* g_faults = nullptr;
DosFile* g_open_files = nullptr;

int inject(FileOp op, const std::string& path) { return g_faults ? g_faults->Inject(op, path) : 0; }

}  // namespace

int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyFiles;
    case EBADF: return kDosInvalidHandle;
    case EAGAIN: return kDosLockViolation;
    default: return kDosAccessDenied;
  }
}

int DosLockErrorFromErrno(int err) {
  switch (err) {
    case EAGAIN:
    case EACCES: return kDosLockViolation;  // another holder has the region
    case ENOLCK: return kDosShareOverflow;   // the lock table is full
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP: return kDosNoShare;     // this file system cannot lock
    default: return DosErrorFromErrno(err);
  }
}

void SetFileFaults(FileFaults* faults) { g_faults = faults; }
int InjectedFault(FileOp op, const std::string& path) { return inject(op, path); }

DosFile::DosFile() = default;
DosFile::~DosFile() { Close(); }

int DosFile::Open(const std::string& posix_path, OpenMode mode) {
  Close();
  path_ = posix_path;
  if (int e = inject(FileOp::kOpen, posix_path)) return e;
  if (posix_path.empty()) return kDosPathNotFound;
  // Opened without blocking and kept only when it is a regular file: a named
  // pipe or a device in a file's place would otherwise hang the open (a FIFO
  // waits for a writer) or the first read. The type is taken from the open
  // descriptor, so nothing can be swapped in between the check and the use.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kReadOnly: flags |= O_RDONLY; break;
    case OpenMode::kWriteOnly: flags |= O_WRONLY; break;
    case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  int fd = ::open(posix_path.c_str(), flags, 0666);
  if (fd < 0) {
    // A FIFO opened for writing alone with no reader is ENXIO: not a file.
    return errno == ENXIO ? kDosAccessDenied : DosErrorFromErrno(errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kDosAccessDenied;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return kDosAccessDenied;
  }
  fd_ = fd;
  next_ = g_open_files;
  if (next_) next_->prev_ = this;
  g_open_files = this;
  return kDosOk;
}

void DosFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (prev_) prev_->next_ = next_;
  else g_open_files = next_;
  if (next_) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
}

void DosFile::CloseAll() {
  while (g_open_files) g_open_files->Close();
}

int DosFile::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (int e = inject(FileOp::kRead, path_)) return e;
  if (offset < 0) return kDosReadFault;
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) return kDosReadFault;
    done += static_cast<size_t>(n);
  }
  return kDosOk;
}

int DosFile::WriteAt(int64_t offset, const void* buffer, size_t count) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (int e = inject(FileOp::kWrite, path_)) return e;
  if (offset < 0) return kDosWriteFault;
  size_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC) return kDosWriteFault;
      return DosErrorFromErrno(errno);
    }
    if (n == 0) return kDosWriteFault;
    done += static_cast<size_t>(n);
  }
  return kDosOk;
}

int DosFile::Append(const void* buffer, size_t count) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (int e = inject(FileOp::kWrite, path_)) return e;
  size_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kDosWriteFault;
    }
    if (n == 0) return kDosWriteFault;
    done += static_cast<size_t>(n);
  }
  return kDosOk;
}

int64_t DosFile::Size(int* error) {
  if (error) *error = 0;
  if (fd_ < 0) {
    if (error) *error = kDosInvalidHandle;
    return -1;
  }
  if (int e = inject(FileOp::kSize, path_)) {
    if (error) *error = e;
    return -1;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    if (error) *error = DosErrorFromErrno(errno);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

int DosFile::Truncate(int64_t size) {
  if (fd_ < 0) return kDosInvalidHandle;
  return ftruncate(fd_, static_cast<off_t>(size)) == 0 ? kDosOk : DosErrorFromErrno(errno);
}

int DosFile::LockRegion(int64_t offset, int64_t length, bool exclusive) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (int e = inject(FileOp::kLock, path_)) return e;
  struct flock fl {};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) return kDosOk;
  return DosLockErrorFromErrno(errno);
}

int DosFile::UnlockRegion(int64_t offset, int64_t length) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (int e = inject(FileOp::kUnlock, path_)) return e;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) return kDosOk;
  return DosLockErrorFromErrno(errno);
}

void DosFile::Commit() {
  if (fd_ >= 0) fdatasync(fd_);
}

bool RegularFileExists(const std::string& posix_path) {
  struct stat st {};
  return !posix_path.empty() && stat(posix_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& posix_path) {
  struct stat st {};
  return !posix_path.empty() && stat(posix_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace telmor
