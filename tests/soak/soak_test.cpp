// The multi-node soak: eight workers, one per node, each running real
// programs on one shared BBS for a while: the door's local download
// (`telmor --download`, which moves the caller's pointers) and upload
// (`telmor --upload` of a reply packet with public and private replies and,
// at random, a command that joins, drops or resets a subboard), and
// `telmor-sysop post`. Afterwards:
//  - `telmor-sysop check` finds every base sound;
//  - every reply and post that a program reported done is in its base
//    exactly once (each carries a subject of its own), and nothing else
//    appeared;
//  - every caller's pointer in every base is the one his own node left
//    there, and each value a node left was a message number of that base
//    (or 0).
//
// The default run (part of `make check`) takes 60 seconds. The long run:
//
//   TELMOR_SOAK_SECONDS=300 build-hard/bin/test_soak --gtest_filter=Soak.*
//
// (TELMOR_SOAK_SEED fixes the random choices; the figures are printed.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "soak_bbs.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/scratch.h"
#include "support/spawn.h"

namespace telmor::test {
namespace {

namespace fs = std::filesystem;

constexpr int kProgramTimeoutMs = 120000;
const char* const kPublicBoards[] = {"GENERAL", "TECH"};

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct Figures {
  std::atomic<int> downloads{0}, uploads{0}, posts{0}, commands{0}, replies{0}, snapshots{0};
};

struct Ledger {
  std::mutex m;
  std::map<std::string, std::string> expected;  // subject -> board
  std::vector<std::string> failures;
  // caller -> board -> the pointer his node left (nothing: no member)
  std::map<int, std::map<std::string, std::optional<int32_t>>> pointers;
  void fail(const std::string& why) {
    std::lock_guard<std::mutex> l(m);
    failures.push_back(why);
  }
};

class Worker {
 public:
  Worker(const SoakBbs& bbs, int node, unsigned seed, Figures& fig, Ledger& ledger)
      : bbs_(bbs), node_(node), rng_(seed), fig_(fig), ledger_(ledger) {}

  void Run(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
      const int pick = static_cast<int>(rng_() % 10);
      if (pick < 4) Download();
      else if (pick < 8) Upload();
      else Post();
    }
  }

 private:
  std::string Token() { return "S" + std::to_string(node_) + "." + std::to_string(++seq_); }

  void Door(const char* option) {
    const Spawned s = SpawnAndWait(BinPath("telmor"), {option}, bbs_.NodeDir(node_), bbs_.Env(),
                                     kProgramTimeoutMs);
    if (s.code != 0)
      ledger_.fail("node " + std::to_string(node_) + " " + option + " ended with " +
                   std::to_string(s.code) + ":\n" + StripAnsi(s.output));
    Snapshot();
  }

  // The caller's pointers as his node left them; each must be a number of
  // the base as it is now (pointers never pass the last number given out).
  void Snapshot() {
    for (const char* board : kPublicBoards) {
      ++fig_.snapshots;
      const std::optional<int32_t> p = MemberPointer(bbs_.Base(board), CallerName(node_));
      const int32_t last = ReadBase(bbs_.Base(board)).last_number;
      if (p && (*p < 0 || *p > last))
        ledger_.fail(CallerName(node_) + " in " + board + ": pointer " + std::to_string(*p) +
                     " beyond the last number " + std::to_string(last));
      std::lock_guard<std::mutex> l(ledger_.m);
      ledger_.pointers[node_][board] = p;
    }
  }

  void Download() {
    Door("--download");
    for (const auto& e : fs::directory_iterator(bbs_.DownloadDir(node_))) fs::remove(e.path());
    ++fig_.downloads;
  }

  void Upload() {
    std::vector<QwkReply> replies;
    std::vector<std::pair<std::string, std::string>> posted;  // subject, board
    const int count = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < count; ++i) {
      QwkReply r;
      r.from = CallerName(node_);
      r.subject = Token();
      r.lines = {"Reply " + r.subject + " from node " + std::to_string(node_) + ".", "",
                 std::string(static_cast<size_t>(rng_() % 300), 'x'), "the end"};
      if (rng_() % 4 == 0) {
        r.is_private = true;
        r.to = rng_() % 2 ? "SYSOP" : CallerName(1 + static_cast<int>(rng_() % kSoakNodes));
        r.conference = bbs_.conference.at("MAIL");
        posted.emplace_back(r.subject, "MAIL");
      } else {
        const char* board = kPublicBoards[rng_() % 2];
        r.conference = bbs_.conference.at(board);
        posted.emplace_back(r.subject, board);
      }
      replies.push_back(r);
    }
    if (rng_() % 3 == 0) {
      QwkReply c;
      c.from = CallerName(node_);
      c.to = "TELMOR";
      const char* commands[] = {"ADD", "DROP", "RESET", "RESET -3"};
      c.subject = commands[rng_() % 4];
      c.conference = bbs_.conference.at(kPublicBoards[rng_() % 2]);
      c.lines = {"command"};
      replies.insert(replies.begin() + static_cast<long>(rng_() % (replies.size() + 1)), c);
      ++fig_.commands;
    }
    const std::string dir = bbs_.UploadDir(node_);
    WriteFile(dir + "/MYBBS.MSG", QwkReplyFile("MYBBS", replies));
    const Spawned z = SpawnAndWait("/usr/bin/zip", {"-jq", dir + "/MYBBS.REP", dir + "/MYBBS.MSG"}, dir, {},
                                     kProgramTimeoutMs);
    fs::remove(dir + "/MYBBS.MSG");
    if (z.code != 0) {
      ledger_.fail("zip failed: " + z.output);
      return;
    }
    Door("--upload");
    fs::remove(dir + "/MYBBS.REP");
    {
      std::lock_guard<std::mutex> l(ledger_.m);
      for (const auto& [subject, board] : posted) ledger_.expected[subject] = board;
    }
    fig_.replies += static_cast<int>(posted.size());
    ++fig_.uploads;
  }

  void Post() {
    const std::string board = kPublicBoards[rng_() % 2];
    const std::string subject = Token();
    const std::string text = bbs_.f.root / ("post" + std::to_string(node_) + ".txt");
    std::string body;
    for (int i = 0, n = 1 + static_cast<int>(rng_() % 40); i < n; ++i)
      body += "Posted line " + std::to_string(i) + " of " + subject + "\n";
    WriteFile(text, body);
    const Spawned s = SpawnAndWait(BinPath("telmor-sysop"),
                                     {"post", "-b", bbs_.f.home, "--board", board, "--from", CallerName(node_),
                                      "--subject", subject, text},
                                     "", bbs_.Env(), kProgramTimeoutMs);
    if (s.code != 0) {
      ledger_.fail("post by node " + std::to_string(node_) + " failed: " + s.output);
      return;
    }
    std::lock_guard<std::mutex> l(ledger_.m);
    ledger_.expected[subject] = board;
    ++fig_.posts;
  }

  const SoakBbs& bbs_;
  int node_;
  std::mt19937 rng_;
  Figures& fig_;
  Ledger& ledger_;
  int seq_ = 0;
};

TEST(Soak, EightNodesLeaveSoundBasesWithEveryPostOnceAndTheirOwnPointers) {
  const int seconds = env_int("TELMOR_SOAK_SECONDS", 60);
  const unsigned seed = static_cast<unsigned>(env_int("TELMOR_SOAK_SEED", static_cast<int>(std::random_device{}())));
  SoakBbs bbs;
  std::map<std::string, int> before;  // subjects of the sample messages
  for (const char* board : {"GENERAL", "TECH", "MAIL"})
    for (const auto& [subject, n] : ReadBase(bbs.Base(board)).subjects) before[subject] += n;

  Figures fig;
  Ledger ledger;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int n = 1; n <= kSoakNodes; ++n)
    threads.emplace_back([&, n] { Worker(bbs, n, seed + static_cast<unsigned>(n), fig, ledger).Run(until); });
  for (std::thread& t : threads) t.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const std::string& f : ledger.failures) ADD_FAILURE() << f;

  // Every base sound.
  for (const char* board : {"GENERAL", "TECH", "MAIL"}) {
    const Spawned c = SpawnAndWait(BinPath("telmor-sysop"), {"check", bbs.Base(board)}, "", {}, kProgramTimeoutMs);
    EXPECT_EQ(c.code, 0) << board << ":\n" << c.output;
  }
  // Every reply and post once, in its board; nothing else.
  int verified = 0;
  std::map<std::string, std::map<std::string, int>> found;  // board -> subject -> count
  for (const char* board : {"GENERAL", "TECH", "MAIL"}) found[board] = ReadBase(bbs.Base(board)).subjects;
  for (const auto& [subject, board] : ledger.expected) {
    const int n = found[board][subject];
    EXPECT_EQ(n, 1) << subject << " in " << board;
    if (n == 1) ++verified;
  }
  for (const auto& [board, subjects] : found)
    for (const auto& [subject, n] : subjects)
      if (!ledger.expected.count(subject)) {
        EXPECT_EQ(n, before[subject]) << "unexpected " << subject << " in " << board;
      }
  // Every pointer the one its caller's node left.
  int pointers = 0;
  for (const auto& [node, boards] : ledger.pointers)
    for (const auto& [board, p] : boards) {
      EXPECT_EQ(MemberPointer(bbs.Base(board), CallerName(node)), p) << CallerName(node) << " in " << board;
      ++pointers;
    }

  const int ops = fig.downloads + fig.uploads + fig.posts;
  std::printf("soak: %d nodes, %.0f s, seed %u: %d operations (%d downloads, %d uploads with %d replies and "
              "%d commands, %d posts); %d posts verified once each; %d pointer values checked, %d final "
              "pointers as their nodes left them\n",
              kSoakNodes, took, seed, ops, fig.downloads.load(), fig.uploads.load(), fig.replies.load(),
              fig.commands.load(), fig.posts.load(), verified, fig.snapshots.load(), pointers);
  EXPECT_GT(ops, kSoakNodes);
}

}  // namespace
}  // namespace telmor::test
