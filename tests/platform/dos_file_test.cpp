#include "platform/dos_file.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/scratch.h"

namespace telmor {
namespace {

TEST(DosFile, ErrorCodesOfLocksAndTransfers) {
  struct Case {
    int err;
    int lock_code;
    int code;
  } cases[] = {
      {EAGAIN, kDosLockViolation, kDosLockViolation},
      {EACCES, kDosLockViolation, kDosAccessDenied},
      {ENOLCK, kDosShareOverflow, kDosAccessDenied},
      {EINVAL, kDosNoShare, kDosAccessDenied},
      {EOPNOTSUPP, kDosNoShare, kDosAccessDenied},
      {ENOENT, kDosFileNotFound, kDosFileNotFound},
      {EBADF, kDosInvalidHandle, kDosInvalidHandle},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosLockErrorFromErrno(c.err), c.lock_code) << c.err;
    EXPECT_EQ(DosErrorFromErrno(c.err), c.code) << c.err;
  }
}

TEST(DosFile, RegionLocksBelongToTheOpenFileAndShortTransfersHaveTheirCodes) {
  test::ScratchDir d;
  test::WriteFile(d / "F.SL2", std::string(12, '\0'));
  DosFile a, b;
  ASSERT_EQ(a.Open(d / "F.SL2", OpenMode::kReadWrite), kDosOk);
  ASSERT_EQ(b.Open(d / "F.SL2", OpenMode::kReadWrite), kDosOk);
  ASSERT_EQ(a.LockRegion(0, 12), kDosOk);
  EXPECT_EQ(b.LockRegion(0, 12), kDosLockViolation);  // even within one process
  {
    DosFile c;  // opening and closing another descriptor keeps a's lock
    ASSERT_EQ(c.Open(d / "F.SL2", OpenMode::kReadOnly), kDosOk);
  }
  EXPECT_EQ(b.LockRegion(0, 12), kDosLockViolation);
  ASSERT_EQ(a.UnlockRegion(0, 12), kDosOk);
  EXPECT_EQ(b.LockRegion(0, 12), kDosOk);
  char buf[16];
  EXPECT_EQ(a.ReadAt(8, buf, 8), kDosReadFault);
  EXPECT_EQ(a.ReadAt(0, buf, 12), kDosOk);
  DosFile missing;
  EXPECT_EQ(missing.Open(d / "NONE.SL2", OpenMode::kReadWrite), kDosFileNotFound);
  EXPECT_EQ(missing.ReadAt(0, buf, 1), kDosInvalidHandle);
}

// A wait for a region that stays held ends at its time with 33, and leaves
// no signal behind to cut short a later wait of the program, also in a
// program started with its signals blocked; a free region is granted at
// once whatever the wait allowed.
TEST(DosFile, ALockWaitThatRunsOutEndsOnTimeAndLeavesNothingBehind) {
  test::ScratchDir d;
  test::WriteFile(d / "F.SL2", std::string(12, '\0'));
  DosFile a, b;
  ASSERT_EQ(a.Open(d / "F.SL2", OpenMode::kReadWrite), kDosOk);
  ASSERT_EQ(b.Open(d / "F.SL2", OpenMode::kReadWrite), kDosOk);
  ASSERT_EQ(a.LockRegion(0, 12), kDosOk);
  using Clock = std::chrono::steady_clock;
  for (int wait_ms : {1, 40, 250}) {
    const auto start = Clock::now();
    EXPECT_EQ(b.LockRegion(0, 12, true, wait_ms), kDosLockViolation) << wait_ms;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, wait_ms) << wait_ms;
    EXPECT_LT(took, wait_ms + 1000) << wait_ms;
    // Nothing is left pending: a blocking wait of the program runs its
    // full time instead of ending at once with EINTR.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pollfd pfd{p[0], POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 30), 0) << wait_ms << ": " << std::strerror(errno);
    close(p[0]);
    close(p[1]);
  }
  // A program started with every signal blocked (a mask is inherited across
  // exec) still ends its waits on time.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    DosFile c;
    if (c.Open(d / "F.SL2", OpenMode::kReadWrite) != kDosOk) _exit(99);
    const auto begun = Clock::now();
    const int e = c.LockRegion(0, 12, true, 100);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    _exit(e == kDosLockViolation && waited.count() >= 100 && waited.count() < 1100 ? 0 : 1);
  }
  // A wait that never ends is a failure, not a hang of the test.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 500 && ended == 0; ++i) {
    ended = waitpid(child, &status, WNOHANG);
    if (ended == 0) usleep(10000);
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_EQ(ended, child) << "the wait did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(a.UnlockRegion(0, 12), kDosOk);
  const auto start = Clock::now();
  EXPECT_EQ(b.LockRegion(0, 12, true, 5000), kDosOk);
  const auto granted = Clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(granted).count(), 1000);
  EXPECT_EQ(a.LockRegion(0, 12, true, 0), kDosLockViolation);
}

// A named pipe, a device or a directory in a file's place is refused at
// once in every mode, never waited on; a regular file opened the same way
// still reads and writes blocking as before.
TEST(DosFile, OnlyRegularFilesOpenAndNothingBlocks) {
  test::ScratchDir d;
  ASSERT_EQ(mkfifo((d / "PIPE.HDR").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((d / "DIR.MSG").c_str(), 0755), 0);
  const std::string specials[] = {d / "PIPE.HDR", d / "DIR.MSG", "/dev/null", "/dev/zero"};
  const OpenMode modes[] = {OpenMode::kReadWrite, OpenMode::kReadOnly, OpenMode::kWriteOnly,
                            OpenMode::kCreate, OpenMode::kAppend};
  for (const auto& path : specials) {
    for (OpenMode mode : modes) {
      if (path.rfind("/dev/", 0) == 0 && mode == OpenMode::kCreate) continue;
      SCOPED_TRACE(path + " mode " + std::to_string(static_cast<int>(mode)));
      const auto start = std::chrono::steady_clock::now();
      DosFile f;
      EXPECT_EQ(f.Open(path, mode), kDosAccessDenied);
      EXPECT_FALSE(f.IsOpen());
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
  }
  struct stat st {};
  ASSERT_EQ(stat((d / "PIPE.HDR").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // the create mode left the pipe alone
  DosFile f;
  ASSERT_EQ(f.Open(d / "F.SL2", OpenMode::kCreate), kDosOk);
  EXPECT_EQ(f.WriteAt(0, "abcd", 4), kDosOk);
  char buf[4];
  EXPECT_EQ(f.ReadAt(0, buf, 4), kDosOk);
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

}  // namespace
}  // namespace telmor
