/*
 * Drives the reply ledger through a real file in a scratch directory, partly through its own calls
 * and partly by writing the bytes of a ledger file and seeing what opening makes of them. A ledger
 * is opened for one caller at a fixed time, asked whether a digest is known, given new digests,
 * and let go by Close or by its destructor. State passes from one ledger object to the next
 * through the file alone, so most tests reopen it or measure its size to see what was kept. The
 * last test does the same from several processes at once.
 */
#include "import/reply_ledger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/scratch.h"

namespace telmor {
namespace {

constexpr int64_t kNow = 1800000000;  // seconds since 1970
constexpr int64_t kDay = 24 * 3600;

// The caller is no part of the digest, so two callers given the same n hold equal digests; the
// tests that keep callers apart rely on this.
ReplyDigest digest_of(int n) {
  return DigestOfReply(1, "ALL", "Reply " + std::to_string(n), "Text of reply " + std::to_string(n));
}

// A digest without hashing, for ledgers of many entries.
ReplyDigest numbered(int n) {
  ReplyDigest d{};
  PutU32(d, 0, static_cast<uint32_t>(n));
  // Keeps the digest of n = 0 from being all zero bytes.
  PutU32(d, 12, 0xA5A5A5A5u);
  return d;
}

// A ledger file written from its layout: the header, then the entries.
struct RawEntry {
  int32_t caller;
  int64_t posted;
  ReplyDigest digest;
};
// Entries go out in the order given. The tests of the bounds give every entry the same time, so
// there this order alone decides which is oldest.
std::string ledger_bytes(const std::vector<RawEntry>& entries) {
  Bytes b(kLedgerHeaderSize + entries.size() * kLedgerEntrySize, 0);
  PutU8(b, 0, 'T');
  PutU8(b, 1, 'L');
  PutU8(b, 2, 'D');
  PutU8(b, 3, 'G');
  PutU16(b, 4, 1);
  PutU16(b, 6, static_cast<uint16_t>(kLedgerEntrySize));
  size_t at = kLedgerHeaderSize;
  for (const RawEntry& e : entries) {
    PutI32(b, at, e.caller);
    // The time takes four bytes in the file; kNow, 1800000000, fits an unsigned 32-bit value.
    PutU32(b, at + 4, static_cast<uint32_t>(e.posted));
    for (size_t i = 0; i < e.digest.size(); ++i) PutU8(b, at + 8 + i, e.digest[i]);
    at += kLedgerEntrySize;
  }
  return std::string(b.begin(), b.end());
}

// The division drops a cut entry at the end. The file must hold at least a whole header, or the
// unsigned subtraction wraps round to a huge count.
size_t entries_in(const std::string& path) {
  return (test::ReadFile(path).size() - kLedgerHeaderSize) / kLedgerEntrySize;
}

class ReplyLedgerTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / kReplyLedgerName; }

  test::ScratchDir dir_;
};

TEST(ReplyDigest, EveryFieldCountsButNotTheLastBlocksPadding) {
  const std::string text = "Line one\xE3Line two\xE3";
  const ReplyDigest base = DigestOfReply(3, "SYSOP", "Hello", text);
  // The same reply read again, and one whose text block was padded out.
  EXPECT_EQ(DigestOfReply(3, "SYSOP", "Hello", text), base);
  // The text is 18 bytes, so this makes 88: blanks after the last line end do not change the
  // digest.
  EXPECT_EQ(DigestOfReply(3, "SYSOP", "Hello", text + std::string(70, ' ')), base);
  // A zero byte ends the text, and whatever follows it is left out of the digest.
  EXPECT_EQ(DigestOfReply(3, "SYSOP", "Hello", text + std::string(1, '\0') + "junk after the end"), base);
  // Each of the first four cases alters one field. The last only moves the H: "SYSOPH" + "ello"
  // joins to the same bytes as "SYSOP" + "Hello", so a digest over the bare joined fields would
  // fail it.
  struct Change {
    const char* what;
    int32_t conference;
    std::string to, subject, text;
  } changes[] = {
      {"conference", 4, "SYSOP", "Hello", text},
      {"to", 3, "SYSOP2", "Hello", text},
      {"subject", 3, "SYSOP", "Hello!", text},
      {"text", 3, "SYSOP", "Hello", "Line one\xE3Line 2\xE3"},
      // Where one field ends and the next begins counts too.
      {"field boundary", 3, "SYSOPH", "ello", text},
  };
  for (const Change& c : changes)
    EXPECT_NE(DigestOfReply(c.conference, c.to, c.subject, c.text), base) << c.what;
}

TEST_F(ReplyLedgerTest, KeepsEachCallersDigestsAcrossOpenings) {
  {
    // No Close here: the destructor has to give up the caller's hold, or the Open below would find
    // caller 2 busy.
    ReplyLedger ledger;
    ASSERT_EQ(ledger.Open(Path(), 2, kNow), LedgerOpen::kOpen);
    EXPECT_FALSE(ledger.Contains(digest_of(1)));
    EXPECT_EQ(ledger.Enter(digest_of(1)), kDosOk);
    EXPECT_EQ(ledger.Enter(digest_of(2)), kDosOk);
    EXPECT_TRUE(ledger.Contains(digest_of(1)));
  }
  ReplyLedger again;
  ASSERT_EQ(again.Open(Path(), 2, kNow + 60), LedgerOpen::kOpen);
  EXPECT_TRUE(again.Contains(digest_of(1)));
  EXPECT_TRUE(again.Contains(digest_of(2)));
  EXPECT_FALSE(again.Contains(digest_of(3)));
  again.Close();
  // Another caller's replies are his own.
  ReplyLedger other;
  ASSERT_EQ(other.Open(Path(), 3, kNow + 60), LedgerOpen::kOpen);
  EXPECT_FALSE(other.Contains(digest_of(1)));
  EXPECT_FALSE(other.Restarted());
  EXPECT_EQ(entries_in(Path()), 2u);
}

TEST_F(ReplyLedgerTest, OneImportPerCallerAtATime) {
  ReplyLedger first;
  ASSERT_EQ(first.Open(Path(), 7, kNow), LedgerOpen::kOpen);
  ReplyLedger second;
  const auto start = std::chrono::steady_clock::now();
  // The second Open has to wait out its 200 ms before giving up; the check asks for only 150 to
  // leave room for timer slack.
  EXPECT_EQ(second.Open(Path(), 7, kNow, 200), LedgerOpen::kBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  ReplyLedger other_caller;
  // Opened with no wait while the first ledger is still held, which shows that the hold is per
  // caller and does not keep others from entering.
  EXPECT_EQ(other_caller.Open(Path(), 8, kNow, 0), LedgerOpen::kOpen);
  EXPECT_EQ(other_caller.Enter(digest_of(1)), kDosOk);
  first.Close();
  EXPECT_EQ(second.Open(Path(), 7, kNow, 0), LedgerOpen::kOpen);
}

TEST_F(ReplyLedgerTest, ExpiredEntriesAreNotSeenAndAreDroppedFromTheFile) {
  std::vector<RawEntry> raw;
  // 31 days is expired and 29 is not, so the two ages fence in the limit from both sides.
  for (int n = 0; n < 300; ++n) raw.push_back({5, kNow - 31 * kDay, digest_of(n)});
  raw.push_back({5, kNow - 29 * kDay, digest_of(1000)});
  raw.push_back({6, kNow - 31 * kDay, digest_of(2000)});
  test::WriteFile(Path(), ledger_bytes(raw));
  {
    ReplyLedger ledger;
    ASSERT_EQ(ledger.Open(Path(), 5, kNow), LedgerOpen::kOpen);
    EXPECT_FALSE(ledger.Contains(digest_of(0)));
    EXPECT_FALSE(ledger.Contains(digest_of(299)));
    EXPECT_TRUE(ledger.Contains(digest_of(1000)));
  }
  // Of 302 entries one is left: caller 6's expired entry went too, though the file was opened for
  // caller 5.
  EXPECT_EQ(entries_in(Path()), 1u);
  ReplyLedger ledger;
  ASSERT_EQ(ledger.Open(Path(), 5, kNow), LedgerOpen::kOpen);
  EXPECT_TRUE(ledger.Contains(digest_of(1000)));
}

TEST_F(ReplyLedgerTest, ACallerKeepsHisNewestEntriesUpToTheBound) {
  std::vector<RawEntry> raw;
  const int extra = 300;
  for (int n = 0; n < static_cast<int>(kLedgerCallerEntries) + extra; ++n) raw.push_back({9, kNow - 60, digest_of(n)});
  // The same digest as caller 9's oldest entry, which is dropped; this one must survive, as the
  // bound counts each caller by himself.
  raw.push_back({10, kNow - 60, digest_of(0)});
  test::WriteFile(Path(), ledger_bytes(raw));
  { ReplyLedger touch; ASSERT_EQ(touch.Open(Path(), 9, kNow), LedgerOpen::kOpen); }
  EXPECT_EQ(entries_in(Path()), kLedgerCallerEntries + 1);
  ReplyLedger ledger;
  ASSERT_EQ(ledger.Open(Path(), 9, kNow), LedgerOpen::kOpen);
  // With 300 entries too many, digests 0 to 299 go and 300 is the oldest one kept.
  EXPECT_FALSE(ledger.Contains(digest_of(extra - 1)));
  EXPECT_TRUE(ledger.Contains(digest_of(extra)));
  EXPECT_TRUE(ledger.Contains(digest_of(static_cast<int>(kLedgerCallerEntries) + extra - 1)));
  ledger.Close();
  ReplyLedger other;
  ASSERT_EQ(other.Open(Path(), 10, kNow), LedgerOpen::kOpen);
  EXPECT_TRUE(other.Contains(digest_of(0)));
}

TEST_F(ReplyLedgerTest, TheWholeFileIsBoundedTooOldestFirst) {
  std::vector<RawEntry> raw;
  for (int n = 0; n < static_cast<int>(kLedgerEntries) + 10; ++n)
    raw.push_back({100 + n % 1000, kNow - 60, numbered(n)});
  test::WriteFile(Path(), ledger_bytes(raw));
  { ReplyLedger touch; ASSERT_EQ(touch.Open(Path(), 1, kNow), LedgerOpen::kOpen); }
  const size_t left = entries_in(Path());
  // Trimming may go below the bound to make room, but must keep more than half of it.
  EXPECT_LE(left, kLedgerEntries);
  EXPECT_GT(left, kLedgerEntries / 2);
  ReplyLedger newest;
  // The owner is worked out by the same formula as in the loop above, for its last n,
  // kLedgerEntries + 9.
  ASSERT_EQ(newest.Open(Path(), 100 + (static_cast<int>(kLedgerEntries) + 9) % 1000, kNow), LedgerOpen::kOpen);
  EXPECT_TRUE(newest.Contains(numbered(static_cast<int>(kLedgerEntries) + 9)));
  newest.Close();
  ReplyLedger oldest;
  ASSERT_EQ(oldest.Open(Path(), 100, kNow), LedgerOpen::kOpen);
  EXPECT_FALSE(oldest.Contains(numbered(0)));
}

TEST_F(ReplyLedgerTest, ADamagedFileStartsAfreshAndACutEntryIsNone) {
  test::WriteFile(Path(), std::string(40, 'x'));
  {
    ReplyLedger ledger;
    ASSERT_EQ(ledger.Open(Path(), 1, kNow), LedgerOpen::kOpen);
    EXPECT_TRUE(ledger.Restarted());
    EXPECT_EQ(ledger.Enter(digest_of(1)), kDosOk);
  }
  EXPECT_EQ(test::ReadFile(Path()).size(), kLedgerHeaderSize + kLedgerEntrySize);
  // A write cut short leaves part of an entry: it is no entry, and the next
  // one is written over it.
  test::WriteFile(Path(), test::ReadFile(Path()) + std::string(10, '\x55'));
  ReplyLedger ledger;
  ASSERT_EQ(ledger.Open(Path(), 1, kNow), LedgerOpen::kOpen);
  // The ten stray bytes do not count as damage, so the entry before them is kept.
  EXPECT_FALSE(ledger.Restarted());
  EXPECT_TRUE(ledger.Contains(digest_of(1)));
  EXPECT_EQ(ledger.Enter(digest_of(2)), kDosOk);
  ledger.Close();
  // Exactly two entries: had the new one been appended after the stray bytes, the file would be
  // ten bytes longer.
  EXPECT_EQ(test::ReadFile(Path()).size(), kLedgerHeaderSize + 2 * kLedgerEntrySize);
}

TEST_F(ReplyLedgerTest, AFileThatCannotBeMadeFails) {
  ReplyLedger ledger;
  EXPECT_EQ(ledger.Open(dir_ / "NO/SUCH/DIR/TELMOR.LDG", 1, kNow), LedgerOpen::kFailed);
  EXPECT_FALSE(ledger.IsOpen());
  // Entering into a ledger that is not open reports an error instead of passing for a recorded
  // reply.
  EXPECT_NE(ledger.Enter(digest_of(1)), kDosOk);
}

// Nodes enter at once: every entry of every process is there afterwards.
TEST(ReplyLedgerProcesses, NodesEnteringAtOnceLoseNothing) {
  test::ScratchDir dir;
  const std::string path = dir / kReplyLedgerName;
  // kEach must stay within kLedgerCallerEntries, and the 1200 entries in all within
  // kLedgerEntries, or trimming would look like lost entries.
  constexpr int kNodes = 4, kEach = 300;
  std::vector<pid_t> pids;
  for (int node = 0; node < kNodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Opened after the fork, so each process has a ledger of its own and shares only the file.
      ReplyLedger ledger;
      if (ledger.Open(path, 20 + node, kNow) != LedgerOpen::kOpen) _exit(1);
      for (int n = 0; n < kEach; ++n)
        if (ledger.Enter(digest_of(node * 10000 + n)) != kDosOk) _exit(2);
      // _exit runs no destructors, so the ledger is closed by hand; it also keeps the child from
      // running the test's own cleanup.
      ledger.Close();
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(entries_in(path), static_cast<size_t>(kNodes * kEach));
  for (int node = 0; node < kNodes; ++node) {
    ReplyLedger ledger;
    ASSERT_EQ(ledger.Open(path, 20 + node, kNow), LedgerOpen::kOpen);
    int found = 0;
    for (int n = 0; n < kEach; ++n) found += ledger.Contains(digest_of(node * 10000 + n)) ? 1 : 0;
    EXPECT_EQ(found, kEach) << node;
    // The next node's first digest, with node 3 wrapping round to node 0: it is in the file, but
    // under another caller.
    EXPECT_FALSE(ledger.Contains(digest_of(((node + 1) % kNodes) * 10000)));
  }
}

}  // namespace
}  // namespace telmor
