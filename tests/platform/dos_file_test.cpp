#include "platform/dos_file.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  test::write_file(d / "F.SL2", std::string(12, '\0'));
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

}  // namespace
}  // namespace telmor
