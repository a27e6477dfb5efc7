// A node killed with SIGKILL in the middle of a reply import: the reply
// archive stays where it was, and the import taken up again posts exactly
// the replies the killed one had not, each once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "host/message_records.h"
#include "import/reply_ledger.h"
#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/scratch.h"
#include "support/spawn.h"
#include "support/status_support.h"

namespace telmor::test {
namespace {

namespace fs = std::filesystem;

size_t ledger_entries(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec || size < kLedgerHeaderSize ? 0 : (size - kLedgerHeaderSize) / kLedgerEntrySize;
}

TEST(KillMidImport, TheArchiveStaysAndTheRetryPostsExactlyWhatIsMissing) {
  constexpr int kReplies = 300;
  std::vector<QwkReply> replies;
  for (int n = 0; n < kReplies; ++n) {
    QwkReply r;
    r.conference = 1;
    r.subject = "Reply " + std::to_string(n);
    r.lines = {"Reply number " + std::to_string(n) + " of the packet."};
    replies.push_back(r);
  }
  // A kill between a post and its entry in the ledger leaves that one reply
  // in doubt (posted, not entered): the count shows it, and that run is
  // tried again, so the retry below always starts from a known point.
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    BbsFixture f;
    f.AddBoard("GENERAL", 0, 0);
    f.Write();
    const std::string archive = f.root / "UL/MYBBS.REP";
    ASSERT_TRUE(WriteReplyArchive(f.root / "UL", archive, "MYBBS", replies));
    const std::string ledger = f.door + "/" + kReplyLedgerName;
    const pid_t door = Spawn(BinPath("telmor"), {"--upload"}, f.door, f.Env(), f.root / "first.out");
    ASSERT_GT(door, 0);
    bool killed = false;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      int status = 0;
      if (waitpid(door, &status, WNOHANG) == door) break;  // finished first
      if (ledger_entries(ledger) >= kReplies / 2) {
        kill(door, SIGKILL);
        waitpid(door, &status, 0);
        killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!killed) continue;
    ASSERT_TRUE(FileExists(archive));
    const size_t entered = ledger_entries(ledger);
    const size_t posted = Must(PostedSubjects(f, "GENERAL")).size();
    ASSERT_TRUE(posted == entered || posted == entered + 1) << posted << " posted, " << entered << " entered";
    if (posted != entered) continue;
    ASSERT_GT(posted, 0u);
    ASSERT_LT(posted, static_cast<size_t>(kReplies));

    PtyProgram retry(BinPath("telmor"), {"--upload"}, f.door, f.Env());
    ASSERT_TRUE(retry.Start());
    EXPECT_EQ(retry.Wait(60000), 0);
    EXPECT_NE(retry.PlainOutput().find(std::to_string(posted) + " replies were already posted and were skipped"),
              std::string::npos)
        << retry.PlainOutput();
    const std::vector<std::string> after = Must(PostedSubjects(f, "GENERAL"));
    ASSERT_EQ(after.size(), static_cast<size_t>(kReplies));
    std::map<std::string, int> seen;
    for (const std::string& s : after) ++seen[s];
    for (const QwkReply& r : replies) EXPECT_EQ(seen[r.subject], 1) << r.subject;
    EXPECT_FALSE(FileExists(archive));  // the import finished: the archive has done its work
    return;
  }
  FAIL() << "no run was killed part way at a known point";
}

}  // namespace
}  // namespace telmor::test
