// A node killed with SIGKILL in the middle of a post: `telmor-sysop post` of a
// long text into GENERAL, killed while it holds the header file's lock. The
// lock goes with the process: the other nodes post, upload and download at
// once, and the integrity check reports no more than the one message that
// was being written (its text blocks, taken but never tied to a header,
// and a header record taken but never filled in).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "soak_bbs.h"
#include "support/lock_probe.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/scratch.h"
#include "support/spawn.h"

namespace telmor::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(KillMidPost, LocksGoWithTheNodeAndTheCheckNamesOnlyItsMessage) {
  SoakBbs bbs;
  const std::string general = bbs.Base("GENERAL");
  const int32_t killed_number = ReadBase(general).last_number + 1;
  const int hdr = open((general + ".HDR").c_str(), O_RDWR);
  const auto text_size = std::filesystem::file_size(general + ".MSG");
  ASSERT_GE(hdr, 0);

  // A post long enough to be caught holding its lock: tried with longer
  // texts until the kill lands while the lock is held.
  bool killed_holding = false;
  int lines = 10000;
  for (int attempt = 0; attempt < 4 && !killed_holding; ++attempt, lines *= 2) {
    std::string body;
    for (int i = 0; i < lines; ++i) body += "Line " + std::to_string(i) + " of a very long post " + std::string(150, 'k') + "\n";
    const std::string text = bbs.f.root / "long.txt";
    WriteFile(text, body);
    const pid_t post = Spawn(BinPath("telmor-sysop"),
                             {"post", "-b", bbs.f.home, "--board", "GENERAL", "--from", CallerName(1), "--subject",
                              "KILLED", text},
                             "", bbs.Env(), bbs.f.root / "post.out");
    ASSERT_GT(post, 0);
    const auto start = Clock::now();
    while (seconds_since(start) < 60) {
      int status = 0;
      if (waitpid(post, &status, WNOHANG) == post) break;  // ended first: try a longer text
      // Killed while it holds the lock and has written part of its text.
      if (std::filesystem::file_size(general + ".MSG") > text_size + 64 * 256 && HeaderLocked(hdr)) {
        kill(post, SIGKILL);
        waitpid(post, &status, 0);
        killed_holding = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!killed_holding) {
      kill(post, SIGKILL);
      waitpid(post, nullptr, 0);
    }
  }
  ASSERT_TRUE(killed_holding) << "the post never was caught holding its lock";

  // Its locks went with it.
  EXPECT_FALSE(HeaderLocked(hdr));
  close(hdr);

  // The other nodes are not blocked: a post, an upload and a download at
  // once, each done well within the 23 seconds a node waits for a lock.
  const auto others = Clock::now();
  WriteFile(bbs.f.root / "short.txt", "After the crash.\n");
  const Spawned post = SpawnAndWait(BinPath("telmor-sysop"),
                                      {"post", "-b", bbs.f.home, "--board", "GENERAL", "--from", CallerName(2),
                                       "--subject", "AFTER", bbs.f.root / "short.txt"},
                                      "", bbs.Env(), 60000);
  EXPECT_EQ(post.code, 0) << post.output;
  QwkReply r;
  r.from = CallerName(3);
  r.subject = "UPLOADED";
  r.conference = bbs.conference.at("GENERAL");
  r.lines = {"A reply after the crash."};
  ASSERT_TRUE(WriteReplyArchive(bbs.UploadDir(3), bbs.UploadDir(3) + "/MYBBS.REP", "MYBBS", {r}));
  const Spawned up = SpawnAndWait(BinPath("telmor"), {"--upload"}, bbs.NodeDir(3), bbs.Env(), 60000);
  EXPECT_EQ(up.code, 0) << up.output;
  const Spawned down = SpawnAndWait(BinPath("telmor"), {"--download"}, bbs.NodeDir(4), bbs.Env(), 60000);
  EXPECT_EQ(down.code, 0) << down.output;
  const double others_took = seconds_since(others);
  EXPECT_LT(others_took, 20.0);

  // Every message but the killed one is there.
  const BaseCounts after = ReadBase(general);
  EXPECT_EQ(after.subjects.count("AFTER"), 1u);
  EXPECT_EQ(after.subjects.count("UPLOADED"), 1u);
  int samples = 0;
  for (const auto& [subject, n] : after.subjects)
    if (subject.rfind("GENERAL message ", 0) == 0) samples += n;
  EXPECT_EQ(samples, 4);

  // The check names nothing but the one message: space it took and never
  // tied in, or the message itself.
  const Spawned check = SpawnAndWait(BinPath("telmor-sysop"), {"check", general}, "", {}, 60000);
  const std::regex orphan(".*: (texts: block [0-9]+ is neither in a text nor on the free chain|"
                          "headers: record [0-9]+ is marked free but not on the free chain)");
  const std::string about_it = "message " + std::to_string(killed_number);
  std::istringstream lines_in(check.output);
  int orphans = 0, about = 0, others_lines = 0;
  for (std::string line; std::getline(lines_in, line);) {
    if (line.empty() || line.find(": sound") != std::string::npos) continue;
    if (std::regex_match(line, orphan)) ++orphans;
    else if (line.find(about_it) != std::string::npos) ++about;
    else {
      ++others_lines;
      ADD_FAILURE() << "the check names more than the killed message: " << line;
    }
  }
  std::printf("kill: post killed holding its lock; lock free at once; post, upload and download by other nodes "
              "took %.1f s; check: %d lines of space the killed post took, %d about its message, %d others\n",
              others_took, orphans, about, others_lines);
}

}  // namespace
}  // namespace telmor::test
