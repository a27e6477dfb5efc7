// A system of one node is not a system of one writer: the sysop posts with
// `telmor-sysop post` while a caller uploads, and a second door runs beside
// the caller's. Four post loops and two doors uploading at once, all as
// node 1: every post and reply that was reported done is in its base
// exactly once, the base header counts them, and `telmor-sysop check` finds
// every base sound. And a post waits for a lock another program holds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "soak_bbs.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "platform/dos_file.h"
#include "support/scratch.h"
#include "support/spawn.h"

namespace telmor::test {
namespace {

constexpr int kPostLoops = 4;
constexpr int kPostsEach = 15;
constexpr int kDoors = 2;
constexpr int kRepliesEach = 40;
constexpr int kTimeoutMs = 120000;

struct Outcome {
  std::mutex m;
  std::map<std::string, std::string> expected;  // subject -> board
  std::vector<std::string> failures;
  void Done(const std::string& subject, const std::string& board) {
    std::lock_guard<std::mutex> l(m);
    expected[subject] = board;
  }
  void Fail(const std::string& why) {
    std::lock_guard<std::mutex> l(m);
    failures.push_back(why);
  }
};

// Post loop `loop` writes into GENERAL, every third post into MAIL to SYSOP.
void post_loop(const SoakBbs& bbs, int loop, Outcome& out) {
  const std::string text = bbs.f.root / ("loop" + std::to_string(loop) + ".txt");
  for (int k = 0; k < kPostsEach; ++k) {
    const std::string subject = "POST " + std::to_string(loop) + "." + std::to_string(k);
    const bool mail = k % 3 == 0;
    WriteFile(text, "Line one of " + subject + "\nand a second line\n");
    std::vector<std::string> args = {"post", "-b", bbs.f.home, "--board", mail ? "MAIL" : "GENERAL",
                                     "--from", "SYSOP", "--subject", subject};
    if (mail) args.insert(args.end(), {"--to", CallerName(1)});
    args.push_back(text);
    const Spawned s = SpawnAndWait(BinPath("telmor-sysop"), args, "", bbs.Env(), kTimeoutMs);
    if (s.code != 0 || s.output.find("posted message") == std::string::npos) {
      out.Fail(subject + " ended with " + std::to_string(s.code) + ": " + s.output);
      continue;
    }
    out.Done(subject, mail ? "MAIL" : "GENERAL");
  }
}

// Door `door` (its own door directory, node 1 like the others) uploads one
// packet of public replies into GENERAL and TECH.
void upload(const SoakBbs& bbs, int door, Outcome& out) {
  const int dir_node = door + 1;
  std::vector<QwkReply> replies;
  for (int k = 0; k < kRepliesEach; ++k) {
    QwkReply r;
    r.from = CallerName(dir_node);
    r.subject = "REPLY " + std::to_string(door) + "." + std::to_string(k);
    r.conference = bbs.conference.at(k % 4 == 3 ? "TECH" : "GENERAL");
    r.lines = {"Reply " + r.subject + ".", "", std::string(static_cast<size_t>(20 + k * 7), 'r')};
    replies.push_back(r);
  }
  const std::string dir = bbs.UploadDir(dir_node);
  if (!WriteReplyArchive(dir, dir + "/MYBBS.REP", "MYBBS", replies)) {
    out.Fail("zip failed for door " + std::to_string(door));
    return;
  }
  const Spawned s =
      SpawnAndWait(BinPath("telmor"), {"--upload"}, bbs.NodeDir(dir_node), bbs.Env(), kTimeoutMs);
  if (s.code != 0) {
    out.Fail("door " + std::to_string(door) + " ended with " + std::to_string(s.code) + ":\n" +
             StripAnsi(s.output));
    return;
  }
  for (const QwkReply& r : replies)
    out.Done(r.subject, r.conference == bbs.conference.at("TECH") ? "TECH" : "GENERAL");
}

TEST(OneNodeSystem, PostLoopsAndTwoDoorsAtOnceLoseNothing) {
  const SoakBbs bbs(1);
  const char* const boards[] = {"GENERAL", "TECH", "MAIL"};
  std::map<std::string, BaseCounts> before;
  for (const char* b : boards) before[b] = ReadBase(bbs.Base(b));

  Outcome out;
  std::vector<std::thread> threads;
  for (int loop = 0; loop < kPostLoops; ++loop)
    threads.emplace_back([&, loop] { post_loop(bbs, loop, out); });
  for (int door = 0; door < kDoors; ++door)
    threads.emplace_back([&, door] { upload(bbs, door, out); });
  for (std::thread& t : threads) t.join();
  for (const std::string& f : out.failures) ADD_FAILURE() << f;
  EXPECT_EQ(out.expected.size(),
            static_cast<size_t>(kPostLoops * kPostsEach + kDoors * kRepliesEach));

  std::map<std::string, int> added;  // board -> posts and replies reported done
  auto times = [](const BaseCounts& c, const std::string& subject) {
    return c.subjects.count(subject) ? c.subjects.at(subject) : 0;
  };
  for (const auto& [subject, board] : out.expected) ++added[board];
  for (const char* b : boards) {
    SCOPED_TRACE(b);
    const BaseCounts after = ReadBase(bbs.Base(b));
    for (const auto& [subject, board] : out.expected)
      if (board == b) {
        EXPECT_EQ(times(after, subject), 1) << subject;
      }
    // Nothing else came or went.
    for (const auto& [subject, n] : before[b].subjects)
      EXPECT_EQ(times(after, subject), n) << subject;
    EXPECT_EQ(after.message_count, before[b].message_count + added[b]);
    EXPECT_EQ(after.last_number, before[b].last_number + added[b]);
    const Spawned c =
        SpawnAndWait(BinPath("telmor-sysop"), {"check", bbs.Base(b)}, "", {}, kTimeoutMs);
    EXPECT_EQ(c.code, 0) << c.output;
  }
}

// The sysop's post on a system of one node honours a lock another program
// holds on the header file: it waits, and posts the moment it is let go.
TEST(OneNodeSystem, SysopPostWaitsForTheLockAnotherProgramHolds) {
  const SoakBbs bbs(1);
  DosFile hdr;
  ASSERT_EQ(hdr.Open(bbs.Base("GENERAL") + ".HDR", OpenMode::kReadWrite), kDosOk);
  ASSERT_EQ(hdr.LockRegion(0, 12), kDosOk);
  const std::string text = bbs.f.root / "held.txt";
  WriteFile(text, "Posted once the lock was free.\n");
  const pid_t post = Spawn(BinPath("telmor-sysop"),
                           {"post", "-b", bbs.f.home, "--board", "GENERAL", "--from", "SYSOP",
                            "--subject", "AFTER THE LOCK", text},
                           "", bbs.Env(), bbs.f.root / "post.out");
  ASSERT_GT(post, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status = 0;
  EXPECT_EQ(waitpid(post, &status, WNOHANG), 0) << "the post did not wait for the lock";
  EXPECT_EQ(ReadBase(bbs.Base("GENERAL")).subjects.count("AFTER THE LOCK"), 0u);
  const auto released = std::chrono::steady_clock::now();
  ASSERT_EQ(hdr.UnlockRegion(0, 12), kDosOk);
  EXPECT_EQ(WaitFor(post, kTimeoutMs), 0) << ReadFile(bbs.f.root / "post.out");
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(ReadBase(bbs.Base("GENERAL")).subjects.count("AFTER THE LOCK"), 1u);
  const Spawned c =
      SpawnAndWait(BinPath("telmor-sysop"), {"check", bbs.Base("GENERAL")}, "", {}, kTimeoutMs);
  EXPECT_EQ(c.code, 0) << c.output;
}

}  // namespace
}  // namespace telmor::test
