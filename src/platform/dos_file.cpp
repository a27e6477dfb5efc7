#include "platform/dos_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace telmor {
namespace {

// Read by a file's writing thread too (see write_behind.h).
std::atomic<FileFaults*> g_faults{nullptr};
DosFile* g_open_files = nullptr;

int inject(FileOp op, const std::string& path) {
  FileFaults* faults = g_faults.load(std::memory_order_acquire);
  return faults != nullptr ? faults->Inject(op, path) : 0;
}

constexpr int64_t kNsPerMs = 1000000;
// A wait that ran out is ended again this often after its time is up (see
// wait_for_lock).
constexpr int64_t kWaitEndRepeatMs = 2;
// Where no wait in the kernel is taken (no timer, or a lock kept by a file
// server) the lock is tried again after 1 ms, then after twice as long each
// time, never more than this.
constexpr int64_t kLongestRetryMs = 16;

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec ms_span(int64_t ms) {
  return {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * kNsPerMs)};
}

bool held_elsewhere(int err) { return err == EAGAIN || err == EACCES; }

// The signal that ends a lock wait that ran out: a real-time signal aimed
// by a timer at the waiting thread. Its handler does nothing and is
// installed without SA_RESTART, so the blocked lock call returns EINTR. The
// signal is never blocked, so one that comes after the wait is taken by the
// handler at once and none is left pending to cut short a later call.
int wait_end_signal() { return SIGRTMIN + 5; }

void on_wait_end(int) {}

bool wait_end_ready() {
  static const bool ready = [] {
    struct sigaction sa {};
    sa.sa_handler = on_wait_end;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(wait_end_signal(), &sa, nullptr) == 0;
  }();
  return ready;
}

// Each thread's timer for its lock waits, made at its first wait and kept;
// armed only while the thread waits. A forked child has no timers of its
// parent, so it makes its own.
struct WaitTimer {
  bool made = false;
  bool usable = false;
  timer_t id{};
};
thread_local WaitTimer t_wait_timer;

void forget_wait_timer() { t_wait_timer = WaitTimer{}; }

const WaitTimer& wait_timer() {
  WaitTimer& t = t_wait_timer;
  if (t.made) return t;
  t.made = true;
  static const bool watching_forks = pthread_atfork(nullptr, nullptr, forget_wait_timer) == 0;
  if (!watching_forks || !wait_end_ready()) return t;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, wait_end_signal());
  // A mask inherited from whoever started the program may block it.
  if (pthread_sigmask(SIG_UNBLOCK, &only, nullptr) != 0) return t;
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = wait_end_signal();
  ev._sigev_un._tid = gettid();
  t.usable = timer_create(CLOCK_MONOTONIC, &ev, &t.id) == 0;
  return t;
}

// The lock tried again and again until it is granted or the deadline
// passes, asleep between the tries: for a system that gives no timer, and
// for a lock a file server keeps.
int retry_lock(int fd, struct flock fl, int64_t deadline_ns) {
  for (int64_t step = 1;; step = std::min(step * 2, kLongestRetryMs)) {
    const int64_t left_ns = deadline_ns - monotonic_ns();
    if (left_ns <= 0) return kDosLockViolation;
    timespec ts = ms_span(std::min(step, (left_ns + kNsPerMs - 1) / kNsPerMs));
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return kDosOk;
    if (!held_elsewhere(errno)) return DosLockErrorFromErrno(errno);
  }
}

// Whether a lock on this file is kept by this machine's kernel, so that a
// wait for it can be left in the kernel and cut short by a signal. A lock on
// a file served over the network (FUSE, as a GlusterFS client is, NFS, SMB)
// is asked of the server, and an interrupted wait there is a request the
// server may never answer: a GlusterFS client has been seen to leave both
// the waiter and the lock's holder stuck for good after one. Such files are
// tried again on a short back-off instead.
bool lock_kept_here(int fd) {
  constexpr long kFuse = 0x65735546, kNfs = 0x6969, kSmb = 0x517B, kCifs = 0xFF534D42,
                 kSmb2 = 0xFE534D42, kCoda = 0x73757245, kAfs = 0x5346414F, kCeph = 0x00C36400;
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  for (long remote : {kFuse, kNfs, kSmb, kCifs, kSmb2, kCoda, kAfs, kCeph})
    if (type == remote) return false;
  return true;
}

// Waits in the kernel for a lock another holder has, for at most wait_ms:
// granted the moment it is let go, 33 when the time runs out first.
int wait_for_lock(int fd, struct flock fl, int64_t wait_ms) {
  const int64_t deadline_ns = monotonic_ns() + wait_ms * kNsPerMs;
  const WaitTimer& timer = wait_timer();
  // The timer fires when the time is up and every 2 ms after: a first
  // signal that lands just before the thread blocks would otherwise be lost,
  // and the wait would last until the holder lets go.
  itimerspec when{};
  when.it_value = ms_span(wait_ms);
  when.it_interval = ms_span(kWaitEndRepeatMs);
  if (!timer.usable || timer_settime(timer.id, 0, &when, nullptr) != 0)
    return retry_lock(fd, fl, deadline_ns);
  int result = kDosLockViolation;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
      result = kDosOk;
      break;
    }
    // Another signal (a hang-up) only interrupts the wait: it goes on.
    if (errno == EINTR) {
      if (monotonic_ns() >= deadline_ns) break;
      continue;
    }
    result = errno == EDEADLK ? kDosLockViolation : DosLockErrorFromErrno(errno);
    break;
  }
  const itimerspec stop{};
  timer_settime(timer.id, 0, &stop, nullptr);
  return result;
}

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

void SetFileFaults(FileFaults* faults) { g_faults.store(faults, std::memory_order_release); }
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
    case OpenMode::kOpenAlways: flags |= O_RDWR | O_CREAT; break;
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

int DosFile::LockRegion(int64_t offset, int64_t length, bool exclusive, int64_t wait_ms) {
  if (fd_ < 0) return kDosInvalidHandle;
  if (int e = inject(FileOp::kLock, path_)) return e;
  struct flock fl {};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  // A free region costs one call; only a held one is waited for.
  if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) return kDosOk;
  if (!held_elsewhere(errno) || wait_ms <= 0) return DosLockErrorFromErrno(errno);
  if (!lock_kept_here(fd_)) return retry_lock(fd_, fl, monotonic_ns() + wait_ms * kNsPerMs);
  return wait_for_lock(fd_, fl, wait_ms);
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
