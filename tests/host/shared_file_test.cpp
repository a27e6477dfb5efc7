#include "host/shared_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

#include "host/system_config.h"
#include "platform/clock.h"
#include "support/file_faults.h"
#include "support/scratch.h"
#include "writers/host_writers.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::FaultGuard;

void assign(SharedFile& f, const std::string& assigned, const std::string& posix) {
  AssignShared(f, assigned, posix);
}

using test::ScratchDir;
using test::ScriptedFaults;

// A clock whose pauses cost almost no real time but still give the other
// processes a moment.
class BriefClock : public FakeClock {
 public:
  void SleepMs(int64_t ms) override {
    FakeClock::SleepMs(ms);
    usleep(200);
  }
};

// Whether another process can take the header lock of the file right now.
int probe_lock(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    DosFile f;
    if (f.Open(path, OpenMode::kReadWrite) != kDosOk) _exit(99);
    _exit(f.LockRegion(0, kSharedHeaderSize));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "DATA.SL2";
    SetClockSource(&clock_);
    SetErrorLineSink([this](const std::string& l) { lines_.push_back(l); });
  }
  void TearDown() override {
    SetClockSource(nullptr);
    SetErrorLineSink(nullptr);
  }

  // A shared file of `records` records, every one in use (byte 0 = 1).
  void MakeFile(uint16_t record_size, int32_t data_start, int records) {
    ASSERT_TRUE(CreateSharedFile(path_, record_size, data_start));
    DosFile raw;
    ASSERT_EQ(raw.Open(path_, OpenMode::kReadWrite), kDosOk);
    Bytes r(record_size, 0);
    for (int n = 1; n <= records; ++n) {
      r[0] = 1;
      r[1] = static_cast<uint8_t>(n);
      ASSERT_EQ(raw.WriteAt(data_start + (n - 1) * record_size, r.data(), r.size()), kDosOk);
    }
  }
  void Open(SharedFile& f) {
    assign(f, "C:\\SL\\DATA.SL2", path_);
    ASSERT_TRUE(Must(OpenShared(f)));
  }
  // The free chain from the header, bounded by the record count.
  std::vector<int32_t> Chain(SharedFile& f) {
    Must(ReadFileHeader(f));
    std::vector<int32_t> out;
    int32_t n = f.header.first_free;
    const int32_t records = Must(RecordCount(f));
    while (n != 0 && static_cast<int32_t>(out.size()) <= records) {
      out.push_back(n);
      if (n < 1 || n > records) break;
      Bytes mark(6, 0);
      Must(ReadAt(f, mark.data(), RecordOffset(f, n), 6));
      if (mark[0] != 0xFF) {
        out.push_back(-1);  // a record in use on the chain
        break;
      }
      n = GetI32(mark, 2);
    }
    return out;
  }
  uint8_t StatusOf(SharedFile& f, int32_t n) {
    Bytes r(f.record_size, 0);
    Must(ReadRecord(f, n, r.data()));
    return r[0];
  }

  ScratchDir dir_;
  std::string path_;
  FakeClock clock_;
  std::vector<std::string> lines_;
};

TEST_F(SharedFileTest, NestedLocksHoldTheRegionAgainstAnotherProcessUntilTheLastUnlock) {
  MakeFile(32, 24, 2);
  SharedFile f;
  Open(f);
  EXPECT_EQ(probe_lock(path_), 0);
  ASSERT_TRUE(Must(LockShared(f)));
  ASSERT_TRUE(Must(LockShared(f)));
  EXPECT_EQ(f.lock_depth, 2);
  EXPECT_EQ(probe_lock(path_), kDosLockViolation);
  Must(UnlockShared(f));
  EXPECT_EQ(f.lock_depth, 1);
  EXPECT_EQ(probe_lock(path_), kDosLockViolation);
  Must(UnlockShared(f));
  EXPECT_EQ(f.lock_depth, 0);
  EXPECT_EQ(probe_lock(path_), 0);
  Must(UnlockShared(f));  // a third unlock does nothing
  EXPECT_EQ(f.lock_depth, 0);
  EXPECT_EQ(probe_lock(path_), 0);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SharedFileTest, AGuardHoldsTheLockForItsScopeOnEveryWayOut) {
  MakeFile(32, 24, 2);
  SharedFile f;
  Open(f);
  // Leaves by an early return while an inner guard is nested in the outer.
  auto change = [&](bool leave_early) {
    const SharedLock outer(f);
    EXPECT_TRUE(outer.Held());
    {
      const SharedLock inner(f);
      EXPECT_TRUE(inner.Held());
      EXPECT_EQ(f.lock_depth, 2);
    }
    EXPECT_EQ(f.lock_depth, 1);
    EXPECT_EQ(probe_lock(path_), kDosLockViolation);
    if (leave_early) return;
    EXPECT_EQ(probe_lock(path_), kDosLockViolation);
  };
  for (bool early : {false, true}) {
    change(early);
    EXPECT_EQ(f.lock_depth, 0) << early;
    EXPECT_EQ(probe_lock(path_), 0) << early;
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SharedFileTest, CloseAtDepthThreeReleasesTheLockOnceAndCloses) {
  MakeFile(32, 24, 2);
  SharedFile f;
  Open(f);
  ScriptedFaults faults;
  FaultGuard guard(faults);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Must(LockShared(f)));
  EXPECT_EQ(faults.Count(FileOp::kLock), 1);
  CloseShared(f);
  EXPECT_EQ(faults.Count(FileOp::kUnlock), 1);
  EXPECT_FALSE(f.open);
  EXPECT_FALSE(f.file.IsOpen());
  EXPECT_EQ(f.lock_depth, 0);
  EXPECT_EQ(probe_lock(path_), 0);
  CloseShared(f);  // closed already: nothing happens
  EXPECT_EQ(faults.Count(FileOp::kUnlock), 1);
}

// A sysop's tool or a second door writes beside the caller on a system of
// one node too: its files lock like those of any other.
TEST_F(SharedFileTest, ASystemOfOneNodeLocksLikeAnyOther) {
  MakeFile(32, 24, 2);
  for (int nodes : {1, 8}) {
    SystemConfig config;
    config.node_count = nodes;
    config.MultiNode = nodes > 1;
    config.home_posix = dir_.Path();
    SharedFile f;
    AssignHostFile(f, config, "DATA.SL2");
    ASSERT_TRUE(Must(OpenShared(f))) << nodes;
    ScriptedFaults faults;
    FaultGuard guard(faults);
    ASSERT_TRUE(Must(LockShared(f)));
    ASSERT_TRUE(Must(LockShared(f)));
    EXPECT_EQ(f.lock_depth, 2);
    EXPECT_EQ(probe_lock(path_), kDosLockViolation) << nodes;
    Must(UnlockShared(f));
    EXPECT_EQ(probe_lock(path_), kDosLockViolation) << nodes;
    Must(UnlockShared(f));
    EXPECT_EQ(probe_lock(path_), 0) << nodes;
    EXPECT_EQ(faults.Count(FileOp::kLock), 1) << nodes;
    EXPECT_EQ(faults.Count(FileOp::kUnlock), 1) << nodes;
  }
  EXPECT_TRUE(lines_.empty());
}

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A second process holds the lock until told to let go (a byte on the pipe)
// or for `hold_ms`; a timed holder lets go by an explicit unlock and tells
// the moment it did (the system's monotonic clock, which every process
// shares).
struct Holder {
  pid_t pid = -1;
  int go = -1;
  int told = -1;
  bool timed = false;
  void Start(const std::string& path, int hold_ms) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      DosFile f;
      if (f.Open(path, OpenMode::kReadWrite) != kDosOk) _exit(99);
      if (f.LockRegion(0, kSharedHeaderSize) != kDosOk) _exit(98);
      char c = 'L';
      if (write(ready[1], &c, 1) != 1) _exit(97);
      if (hold_ms > 0) {
        usleep(static_cast<useconds_t>(hold_ms) * 1000);
        const int64_t at = monotonic_ns();
        if (f.UnlockRegion(0, kSharedHeaderSize) != kDosOk) _exit(95);
        if (write(ready[1], &at, sizeof at) != sizeof at) _exit(94);
      } else if (read(release[0], &c, 1) < 0) {
        _exit(96);
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    go = release[1];
    told = ready[0];
    timed = hold_ms > 0;
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
  }
  // When a timed holder let go, on the monotonic clock in nanoseconds.
  int64_t ReleasedAt() {
    int64_t at = -1;
    if (read(told, &at, sizeof at) != sizeof at) return -1;
    return at;
  }
  int Finish() {
    char c = 'G';
    if (!timed && write(go, &c, 1) != 1) return -2;
    if (go >= 0) close(go);
    if (told >= 0) close(told);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The wait ends in the kernel when the other process lets go, not at the
// next of the 9-tick pauses: a short hold (less than one pause) and one of
// several seconds (past ten pauses).
TEST_F(SharedFileTest, ALockHeldByAnotherProcessIsTakenWithinMillisecondsOfItsRelease) {
  MakeFile(32, 24, 2);
  SetClockSource(nullptr);  // the other process lets go in real time
  for (int hold_ms : {300, 5000}) {
    SharedFile f;
    Open(f);
    Holder holder;
    holder.Start(path_, hold_ms);
    const int64_t start = monotonic_ns();
    EXPECT_TRUE(Must(LockShared(f))) << hold_ms;
    const int64_t taken = monotonic_ns();
    const int64_t released = holder.ReleasedAt();
    ASSERT_GT(released, 0) << hold_ms;
    EXPECT_GE(taken, released) << hold_ms;
    EXPECT_LE((taken - released) / 1000000, 50) << hold_ms << " ms held";
    EXPECT_GE((taken - start) / 1000000, hold_ms - 50) << hold_ms;
    EXPECT_EQ(f.lock_depth, 1);
    EXPECT_EQ(probe_lock(path_), kDosLockViolation);
    EXPECT_EQ(holder.Finish(), 0);
    Must(UnlockShared(f));
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SharedFileTest, LockHeldPastFortySixAttemptsReportsAndTheRunGoesOn) {
  MakeFile(32, 24, 2);
  SharedFile f;
  Open(f);
  Holder holder;
  holder.Start(path_, 0);
  EXPECT_FALSE(Must(LockShared(f)));
  EXPECT_EQ(f.lock_depth, 0);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "LOCK Error 33 on file C:\\SL\\DATA.SL2");
  EXPECT_EQ(clock_.SleptMs(), 46 * TicksToMs(9));
  EXPECT_EQ(holder.Finish(), 0);
  // The run went on: the lock is free now and is taken at the first try.
  EXPECT_TRUE(Must(LockShared(f)));
  Must(UnlockShared(f));
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(SharedFileTest, ARefusedGuardReleasesNothing) {
  MakeFile(32, 24, 2);
  SharedFile f;
  Open(f);
  ScriptedFaults faults;
  FaultGuard guard(faults);
  Holder holder;
  holder.Start(path_, 0);
  {
    const SharedLock lock(f);
    EXPECT_FALSE(lock.Held());
  }
  EXPECT_EQ(faults.Count(FileOp::kUnlock), 0);
  EXPECT_EQ(f.lock_depth, 0);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "LOCK Error 33 on file C:\\SL\\DATA.SL2");
  EXPECT_EQ(holder.Finish(), 0);
}

TEST_F(SharedFileTest, SyncFileSizeKeepsTheLockHeldThroughTheFirstDescriptor) {
  MakeFile(32, 24, 2);
  SharedFile f;
  Open(f);
  ASSERT_TRUE(Must(LockShared(f)));
  ScriptedFaults faults;
  FaultGuard guard(faults);
  Must(SyncFileSize(f));
  EXPECT_EQ(faults.Count(FileOp::kOpen), 1);  // the second descriptor was opened and closed
  EXPECT_EQ(probe_lock(path_), kDosLockViolation);
  Must(UnlockShared(f));
  EXPECT_EQ(probe_lock(path_), 0);
}

TEST_F(SharedFileTest, ShortReadIsCuredByOneSyncFileSize) {
  MakeFile(32, 24, 3);
  SharedFile f;
  Open(f);
  ScriptedFaults faults;
  faults.Fail({FileOp::kRead, "", kDosReadFault, 1, 1});
  FaultGuard guard(faults);
  Bytes r(32, 0);
  Must(ReadRecord(f, 3, r.data()));
  EXPECT_EQ(r[1], 3);
  EXPECT_EQ(faults.Count(FileOp::kRead), 2);
  EXPECT_EQ(faults.Count(FileOp::kOpen), 1);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SharedFileTest, TransfersThatKeepFailingWaitAndRetry) {
  MakeFile(32, 24, 3);
  SharedFile f;
  Open(f);
  ScriptedFaults faults;
  faults.Fail({FileOp::kRead, "", kDosAccessDenied, 1, 5});
  faults.Fail({FileOp::kWrite, "", kDosLockViolation, 1, 3});
  FaultGuard guard(faults);
  Bytes r(32, 0);
  Must(ReadRecord(f, 2, r.data()));
  EXPECT_EQ(r[1], 2);
  EXPECT_EQ(faults.Count(FileOp::kRead), 6);
  Must(WriteRecord(f, 2, r.data()));
  EXPECT_EQ(faults.Count(FileOp::kWrite), 4);
  EXPECT_EQ(clock_.SleptMs(), 8 * TicksToMs(9));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SharedFileTest, TransferThatKeepsFailingReturnsItsFailureAfter121Attempts) {
  MakeFile(32, 24, 3);
  struct Case {
    FileOp op;
    int code;
    const char* line;
    int attempts;
  } cases[] = {
      {FileOp::kRead, kDosAccessDenied, "READ Error 5 on file C:\\SL\\DATA.SL2", 121},
      {FileOp::kWrite, kDosLockViolation, "WRITE Error 33 on file C:\\SL\\DATA.SL2", 121},
      // a short read SyncFileSize cannot cure
      {FileOp::kRead, kDosReadFault, "READ Error 100 on file C:\\SL\\DATA.SL2", 2},
  };
  for (const Case& c : cases) {
    int fd = -1;
    ScriptedFaults faults({{c.op, "", c.code}});
    Status st;
    {
      SharedFile f;
      Open(f);
      fd = f.file.Descriptor();
      FaultGuard guard(faults);
      const SharedLock lock(f);
      ASSERT_TRUE(lock.Held());
      Bytes r(32, 0);
      st = c.op == FileOp::kRead ? ReadRecord(f, 1, r.data()) : WriteRecord(f, 1, r.data());
      EXPECT_EQ(f.lock_depth, 1);
    }
    EXPECT_FALSE(st.Ok());
    EXPECT_EQ(st.DosCode(), c.code);
    EXPECT_EQ(st.File(), "C:\\SL\\DATA.SL2");
    EXPECT_EQ(FileErrorLine(st), c.line);
    EXPECT_EQ(faults.Count(FileOp::kRead) + faults.Count(FileOp::kWrite), c.attempts);
    // Nothing is shown here, and the file closed with its owner.
    EXPECT_TRUE(lines_.empty()) << c.line;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << c.line;
  }
}

TEST_F(SharedFileTest, LockErrorsOfTheSharingServiceAreReturnedAndKeptByTheFile) {
  MakeFile(32, 24, 1);
  for (int code : {kDosNoShare, kDosInvalidHandle, kDosShareOverflow}) {
    SharedFile f;
    Open(f);
    ScriptedFaults faults;
    faults.Fail({FileOp::kLock, "", code});
    FaultGuard guard(faults);
    const SharedLock lock(f);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.Failure().Kind(), FailureKind::kShare);
    EXPECT_EQ(lock.Failure().DosCode(), code);
    EXPECT_EQ(f.lock_depth, 0);
    // The failure is the caller's to show; none of the lock lines appears.
    EXPECT_TRUE(lines_.empty()) << code;
  }
  // Met while a guard lets go, where nobody can be told, the failure stays
  // with the file: its next transfer returns it instead of going on.
  SharedFile f;
  Open(f);
  ScriptedFaults faults;
  faults.Fail({FileOp::kUnlock, "", kDosNoShare});
  FaultGuard guard(faults);
  { const SharedLock lock(f); }
  EXPECT_EQ(f.lock_depth, 0);
  Bytes r(32, 0);
  const Status st = ReadRecord(f, 1, r.data());
  EXPECT_EQ(st.Kind(), FailureKind::kShare);
  EXPECT_EQ(st.DosCode(), kDosNoShare);
  EXPECT_EQ(faults.Count(FileOp::kRead), 0);
}

TEST_F(SharedFileTest, ReadingRecordPastTheEndIsAFailedShortRead) {
  MakeFile(32, 24, 2);
  SharedFile f;
  Open(f);
  Bytes r(32, 0);
  EXPECT_EQ(FileErrorLine(ReadRecord(f, 3, r.data())), "READ Error 100 on file C:\\SL\\DATA.SL2");
  EXPECT_EQ(FileErrorLine(WriteRecord(f, 0, r.data())),
            "WRITE Error 101 on file C:\\SL\\DATA.SL2");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SharedFileTest, DamagedHeadersAreRefusedWithAClearLine) {
  struct Case {
    const char* name;
    uint16_t record_size;
    int32_t data_start;
    int64_t file_size;
  } cases[] = {
      {"record size 0", 0, 24, 200},
      {"data start beyond the file", 32, 5000, 200},
      {"data start inside the header", 32, 4, 200},
      {"negative data start", 32, -100, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b(static_cast<size_t>(c.file_size), 0);
    PutU16(b, 2, c.record_size);
    PutI32(b, 4, c.data_start);
    test::WriteFile(path_, std::string(b.begin(), b.end()));
    lines_.clear();
    SharedFile f;
    assign(f, "C:\\SL\\DATA.SL2", path_);
    EXPECT_FALSE(Must(OpenShared(f)));
    EXPECT_FALSE(f.open);
    EXPECT_FALSE(f.file.IsOpen());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "Damaged header on file C:\\SL\\DATA.SL2");
  }
  // A header at the very end of an empty file is sound.
  ASSERT_TRUE(CreateSharedFile(path_, 32, 24));
  SharedFile f;
  Open(f);
  EXPECT_EQ(Must(RecordCount(f)), 0);
}

TEST_F(SharedFileTest, OpeningAMissingFileOrWithTheLockRefusedLeavesItClosed) {
  SharedFile missing;
  assign(missing, "NONE.SL2", dir_ / "NONE.SL2");
  EXPECT_FALSE(Must(OpenShared(missing)));
  EXPECT_FALSE(missing.open);

  MakeFile(32, 24, 1);
  ScriptedFaults faults;
  faults.Fail({FileOp::kLock, "", kDosLockViolation});
  FaultGuard guard(faults);
  SharedFile f;
  assign(f, "DATA.SL2", path_);
  EXPECT_FALSE(Must(OpenShared(f)));
  EXPECT_FALSE(f.open);
  EXPECT_EQ(f.record_size, 0);
  EXPECT_EQ(faults.Count(FileOp::kLock), 46);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "LOCK Error 33 on file DATA.SL2");
}

TEST_F(SharedFileTest, ByteWiseFilesHaveNoRecordsAndNoDivisionByZero) {
  test::WriteFile(path_, std::string(300, 'x'));
  SharedFile f;
  assign(f, "NODES.SL2", path_);
  ASSERT_TRUE(OpenBytewise(f));
  EXPECT_EQ(Must(RecordCount(f)), 0);
  uint8_t b[4] = {};
  Must(ReadAt(f, b, 296, 4));
  EXPECT_EQ(b[3], 'x');
}

// The free chain, as allocations meet it.
TEST_F(SharedFileTest, AllocationFollowsTheFreeChainAndGrowsBySixteen) {
  struct FreeMark {
    int32_t n, next;
  };
  struct Case {
    const char* name;
    int records;                  // records in the file, all in use
    std::vector<FreeMark> marks;  // records put on the chain by hand
    int32_t first_free;
    std::vector<int32_t> allocations;
    int32_t records_after;
    std::vector<int32_t> chain_after;
  } cases[] = {
      {"empty chain: grows by 16 and hands out N + 1", 5, {}, 0, {6}, 21,
       {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
      {"the last record of the chain: grows at once, the next is from the new block", 3,
       {{3, 0}}, 3, {3, 4}, 19, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"a chain of two", 4, {{4, 2}, {2, 0}}, 4, {4, 2, 5}, 20,
       {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"an empty file", 0, {}, 0, {1, 2}, 16,
       {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"damaged: the chain points past the file", 4, {}, 99, {5}, 20,
       {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"damaged: the chain points at a record in use", 4, {}, 2, {5}, 20,
       {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile(32, 24, c.records);
    SharedFile f;
    Open(f);
    for (const FreeMark& m : c.marks) {
      Bytes mark(6, 0);
      mark[0] = 0xFF;
      PutI32(mark, 2, m.next);
      Must(WriteAt(f, mark.data(), RecordOffset(f, m.n), 6));
    }
    f.header.first_free = c.first_free;
    Must(WriteFileHeader(f));
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.allocations.size(); ++i) got.push_back(Must(AllocateRecord(f)));
    EXPECT_EQ(got, c.allocations);
    EXPECT_EQ(Must(RecordCount(f)), c.records_after);
    EXPECT_EQ(Chain(f), c.chain_after);
    // Records in use stay in use; only the chain's records were touched.
    for (int n = 1; n <= c.records; ++n) {
      bool was_free = false;
      for (const FreeMark& m : c.marks) was_free |= m.n == n;
      if (!was_free) {
        EXPECT_EQ(StatusOf(f, n), 1) << "record " << n;
      }
    }
    EXPECT_EQ(Must(NextRecordNumber(f)), c.chain_after.front());
  }
}

TEST_F(SharedFileTest, FreedRecordsAreHandedOutAgainLastFreedFirst) {
  MakeFile(32, 24, 10);
  SharedFile f;
  Open(f);
  Must(FreeRecord(f, 7));
  Must(FreeRecord(f, 9));
  EXPECT_EQ(Chain(f), (std::vector<int32_t>{9, 7}));
  Bytes r(32, 0);
  Must(ReadRecord(f, 9, r.data()));
  EXPECT_EQ(r[0], 0xFF);
  EXPECT_EQ(r[1], 9);  // byte 1 is left as it was
  EXPECT_EQ(Must(NextRecordNumber(f)), 9);
  EXPECT_EQ(Must(AllocateRecord(f)), 9);
  EXPECT_EQ(StatusOf(f, 9), 0);
  EXPECT_EQ(Must(RecordCount(f)), 10);
  EXPECT_EQ(Must(AllocateRecord(f)), 7);  // the chain ran empty: the file grows at once
  EXPECT_EQ(Must(RecordCount(f)), 26);
  EXPECT_EQ(Must(AllocateRecord(f)), 11);
  // Numbers that are not records of the file never join the chain.
  Must(FreeRecord(f, 0));
  Must(FreeRecord(f, -3));
  Must(FreeRecord(f, 27));
  EXPECT_EQ(Chain(f).front(), 12);
}

TEST_F(SharedFileTest, NextRecordNumberWithoutAChainIsOnePastTheEnd) {
  MakeFile(40, 30, 7);
  SharedFile f;
  Open(f);
  EXPECT_EQ(f.record_size, 40);
  EXPECT_EQ(f.data_start, 30);
  EXPECT_EQ(RecordOffset(f, 3), 110);
  EXPECT_EQ(Must(NextRecordNumber(f)), 8);
}

TEST_F(SharedFileTest, EightProcessesAllocatingUnderTheLockGetDistinctRecords) {
  constexpr int kProcs = 8;
  constexpr int kEach = 200;
  constexpr uint16_t kSize = 16;
  ASSERT_TRUE(CreateSharedFile(path_, kSize, 24));
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      static BriefClock brief;
      SetClockSource(&brief);
      SetErrorLineSink([](const std::string&) {});
      SharedFile f;
      assign(f, "DATA.SL2", path_);
      // Opening reads the header under the lock, which may be busy for
      // longer than the brief pauses cover.
      int tries = 0;
      while (!Must(OpenShared(f)))
        if (++tries > 1000) _exit(10);
      for (int i = 0; i < kEach;) {
        if (!Must(LockShared(f))) continue;  // refused: the change is skipped; try it again
        int32_t n = Must(AllocateRecord(f));
        Bytes r(kSize, 0);
        r[0] = 1;
        r[1] = static_cast<uint8_t>(p);
        PutI32(r, 2, i);
        Must(WriteRecord(f, n, r.data()));
        Must(UnlockShared(f));
        ++i;
      }
      CloseShared(f);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  SharedFile f;
  Open(f);
  const int32_t records = Must(RecordCount(f));
  EXPECT_EQ(records % 16, 0);
  EXPECT_EQ(records, kProcs * kEach + 16);  // the last allocation emptied a block
  int64_t size = f.file.Size();
  EXPECT_EQ((size - 24) % kSize, 0);
  std::set<std::pair<int, int>> seen;
  for (int32_t n = 1; n <= kProcs * kEach; ++n) {
    Bytes r(kSize, 0);
    Must(ReadRecord(f, n, r.data()));
    ASSERT_EQ(r[0], 1) << "record " << n;
    seen.insert({r[1], GetI32(r, 2)});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcs * kEach));
  std::vector<int32_t> chain = Chain(f);
  std::vector<int32_t> expect;
  for (int32_t n = kProcs * kEach + 1; n <= records; ++n) expect.push_back(n);
  EXPECT_EQ(chain, expect);
}

}  // namespace
}  // namespace telmor
