// Nodes on two computers sharing one BBS from a GlusterFS volume: the file
// server and two FUSE clients, each in a network namespace of its own
// (support/gluster_cluster.h). Six nodes, three through each client, upload
// reply packets (`telmor --upload`), download packets (`telmor --download`)
// and post (`telmor-sysop post`) at once, all into the same bases. Meanwhile
// a long post through client 1 is killed with SIGKILL while it holds its
// base's lock and writes its text; later client 2's FUSE process is killed,
// and the three nodes of client 1 go on alone. Afterwards:
//  - every program that ran while its client lived ended with 0 and, for
//    an upload, listed every reply of its packet as posted (the killed post
//    aside);
//  - every reply and post that its program reported posted is in its base
//    exactly once (each carries a subject of its own), one that the lost
//    client's programs did not report at most once, and nothing else
//    appeared;
//  - `telmor-sysop check` finds every base sound; it may name as leaks the
//    records that the writers cut short had taken and not tied in.
// Needs root and /dev/fuse; skipped with one line otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "support/gluster_cluster.h"
#include "support/lock_probe.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/scratch.h"
#include "support/shared_volume_bbs.h"
#include "support/spawn.h"

namespace telmor::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kNodes = 6;  // 1..3 through client 1, 4..6 through client 2
constexpr auto kBothClients = 14s;
constexpr auto kLongPostStart = 2s;
constexpr auto kAfterTheLoss = 8s;
constexpr auto kLostClientGrace = 5s;
constexpr auto kProgramTimeout = 90s;
constexpr int kLifetimeS = 300;  // the volume's mounts are cut off after this, whatever is left
constexpr int kLostClient = 2;
const char* const kKilledSubject = "KILLED MID-POST";
const char* const kNothingNew = "There is nothing new for you.";  // the sample's prompt strings

int ClientOf(int node) { return node <= kNodes / 2 ? 1 : 2; }

enum Op { kUpload, kDownload, kPost, kOps };
const char* const kOpNames[] = {"upload", "download", "post"};

struct Program {
  pid_t pid = -1;
  Op op = kUpload;
  Clock::time_point started;
  std::string output_path;
  std::vector<std::pair<std::string, std::string>> items;  // subject, board
};

// The end of a started program, when it has ended: its code as Spawned
// gives it (128 + n for signal n).
std::optional<int> Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The replies an upload's screen lists as posted: one line each (the
// addressee and the subboard) under the list's heading and its rule.
size_t ListedReplies(const std::string& output) {
  const size_t heading = output.find("To                          Conference");
  if (heading == std::string::npos) return 0;
  std::istringstream lines(output.substr(heading));
  std::string line;
  std::getline(lines, line);  // the heading
  std::getline(lines, line);  // its rule
  size_t n = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.starts_with("Import stopped")) break;
    ++n;
  }
  return n;
}

uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

class Workload {
 public:
  Workload(GlusterCluster& cluster, unsigned seed)
      : cluster_(cluster),
        bbs_("bbs", {cluster.Mount(1), cluster.Mount(1), cluster.Mount(1), cluster.Mount(2), cluster.Mount(2),
                     cluster.Mount(2)}),
        rng_(seed),
        out_dir_(scratch_.Path()) {
    for (const std::string& board : SharedVolumeBbs::Boards())
      for (const auto& [subject, n] : LiveSubjects(bbs_.Base(1, board))) samples_[subject] += n;
  }

  ~Workload() {
    for (auto& [node, p] : running_) Stop(p.pid);
    if (long_post_) Stop(long_post_->pid);
    if (probe_ >= 0) close(probe_);
  }

  void Go() {
    start_ = Clock::now();
    probe_ = open((bbs_.Base(1, "GENERAL") + ".HDR").c_str(), O_RDWR);
    ASSERT_GE(probe_, 0) << "the volume does not show the BBS";
    while (Clock::now() < start_ + kBothClients) Tick();
    LoseClient();
    const auto until = Clock::now() + kAfterTheLoss;
    // A program of the lost client's machine that still waits on its dead
    // mount is ended as that machine would end: it is cut like the rest.
    const auto give_up = Clock::now() + kLostClientGrace;
    while (Clock::now() < until) {
      Tick();
      if (Clock::now() > give_up)
        for (auto& [node, p] : running_)
          if (ClientOf(node) == kLostClient) kill(p.pid, SIGKILL);
    }
    // No new programs; the running ones end (each bounded by its time-out).
    stopping_ = true;
    while (!running_.empty() || long_post_) Tick();
    close(probe_);
    probe_ = -1;
  }

  void Verify() {
    for (const std::string& f : failures_) ADD_FAILURE() << f;
    EXPECT_TRUE(killed_holding_) << "the long post was never caught holding its lock";
    for (int c = 1; c <= 2; ++c)
      for (int op = 0; op < kOps; ++op)
        EXPECT_GT(done_before_loss_[c][op], 0) << "no " << kOpNames[op] << " through client " << c;
    EXPECT_GT(done_after_loss_, 0) << "nothing done through client 1 after client 2 was lost";

    // The bases, through the client that lives.
    int untied = 0;
    for (const std::string& board : SharedVolumeBbs::Boards()) {
      const Spawned c = SpawnAndWait(BinPath("telmor-sysop"), {"check", bbs_.Base(1, board)}, "", {}, 60000);
      // Sound; the writers cut short may have left records they took and
      // never tied in, which the check names as leaks.
      EXPECT_EQ(c.code, 0) << board << ":\n" << c.output;
      std::istringstream lines(c.output);
      for (std::string line; std::getline(lines, line);) {
        if (line.find(": leak: ") != std::string::npos) ++untied;
        else if (!line.empty() && line.find(": sound") == std::string::npos)
          ADD_FAILURE() << "the check names more than leaks of the cut writers: " << line;
      }
    }
    std::map<std::string, std::map<std::string, int>> found;  // board -> subject -> count
    for (const std::string& board : SharedVolumeBbs::Boards()) found[board] = LiveSubjects(bbs_.Base(1, board));
    for (const auto& [subject, board] : reported_)
      EXPECT_EQ(found[board][subject], 1) << subject << " in " << board << ", reported posted by the "
                                          << told_[subject];
    int cut_found = 0;
    for (const auto& [subject, board] : cut_) {
      EXPECT_LE(found[board][subject], 1) << subject << " in " << board << ", not reported posted";
      cut_found += found[board][subject];
    }
    for (const auto& [board, subjects] : found)
      for (const auto& [subject, n] : subjects) {
        if (reported_.count(subject) || cut_.count(subject)) continue;
        // A header record that a writer cut short took and never wrote
        // keeps its mark of a taken record and no subject: the check names
        // it a leak. At most one a writer: those running on the lost client
        // and the killed post.
        if (subject.empty()) {
          EXPECT_LE(n, kNodes / 2 + 1) << "records taken and never written in " << board;
          continue;
        }
        if (subject == kKilledSubject) EXPECT_LE(n, 1) << "the killed post in " << board;
        else EXPECT_EQ(n, samples_[subject]) << "unexpected " << subject << " in " << board;
      }

    const double seconds = std::chrono::duration<double>(finished_ - start_).count();
    int programs = 0;
    for (int c = 1; c <= 2; ++c)
      for (int op = 0; op < kOps; ++op) programs += done_before_loss_[c][op];
    std::printf("gluster: %d nodes on two clients, %.1f s; %d programs done before client %d was lost "
                "(client 1: %d uploads, %d downloads, %d posts; client 2: %d, %d, %d), %d after; "
                "%zu replies and posts reported posted, each once; programs running on the lost client "
                "ended with:%s; %zu replies and posts not reported posted, %d of them in a base; long post killed "
                "holding its lock; longest program %.1f s (%s); check: every base sound, %d records leaked\n",
                kNodes, seconds, programs, kLostClient, done_before_loss_[1][0], done_before_loss_[1][1],
                done_before_loss_[1][2], done_before_loss_[2][0], done_before_loss_[2][1],
                done_before_loss_[2][2], done_after_loss_, reported_.size(), cut_endings_.c_str(), cut_.size(),
                cut_found, longest_, longest_what_.c_str(), untied);
  }

 private:
  std::string Token(int node) { return "G" + std::to_string(node) + "." + std::to_string(++seq_[node]); }

  bool Usable(int node) const { return !lost_ || ClientOf(node) != kLostClient; }

  void Tick() {
    for (int n = 1; n <= kNodes; ++n)
      if (!stopping_ && Usable(n) && !running_.count(n)) Start(n);
    for (auto it = running_.begin(); it != running_.end();) {
      const std::optional<int> code = Poll(it->second);
      if (!code) {
        ++it;
        continue;
      }
      Finish(it->first, it->second, *code);
      it = running_.erase(it);
    }
    LongPost();
    if (running_.empty() && !long_post_) finished_ = Clock::now();
    std::this_thread::sleep_for(5ms);
  }

  std::optional<int> Poll(const Program& p) {
    std::optional<int> code = Reap(p.pid);
    if (!code && Clock::now() > p.started + kProgramTimeout) {
      Stop(p.pid);
      code = -1;
    }
    return code;
  }

  // A program still waiting on the volume after SIGKILL is stuck in a
  // request the volume does not answer: the mounts are cut off to end it.
  void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    for (const auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(5ms))
      if (waitpid(pid, nullptr, WNOHANG) != 0) return;  // ended, or not ours to wait for
    failures_.push_back("a program did not end after SIGKILL: it was stuck on the volume, whose mounts were cut off");
    cluster_.AbortClients();
    waitpid(pid, nullptr, 0);
  }

  std::string OutputPath() { return out_dir_ + "/out" + std::to_string(++outputs_); }

  void Start(int node) {
    Program p;
    p.op = static_cast<Op>((node + step_[node]++) % kOps);
    p.output_path = OutputPath();
    p.started = Clock::now();
    const std::string dir = bbs_.NodeDir(node);
    if (p.op == kUpload) {
      std::vector<QwkReply> replies;
      const int count = 1 + static_cast<int>(rng_() % 3);
      for (int i = 0; i < count; ++i) {
        QwkReply r;
        r.from = SharedVolumeBbs::Caller(node);
        r.subject = Token(node);
        r.lines = {"Reply " + r.subject + " from node " + std::to_string(node) + ".", "",
                   std::string(static_cast<size_t>(rng_() % 300), 'x'), "the end"};
        std::string board = rng_() % 2 ? "GENERAL" : "TECH";
        if (rng_() % 4 == 0) {
          r.is_private = true;
          r.to = rng_() % 2 ? "SYSOP" : SharedVolumeBbs::Caller(1 + static_cast<int>(rng_() % kNodes));
          board = "MAIL";
        }
        r.conference = bbs_.Conference(board);
        p.items.emplace_back(r.subject, board);
        replies.push_back(r);
      }
      if (!WriteReplyArchive(bbs_.UploadDir(node), bbs_.UploadDir(node) + "/MYBBS.REP", "MYBBS", replies)) {
        failures_.push_back("node " + std::to_string(node) + ": the reply packet could not be written");
        return;
      }
      p.pid = Spawn(BinPath("telmor"), {"--upload"}, dir, bbs_.Env(node), p.output_path);
    } else if (p.op == kDownload) {
      p.pid = Spawn(BinPath("telmor"), {"--download"}, dir, bbs_.Env(node), p.output_path);
    } else {
      const std::string board = rng_() % 2 ? "GENERAL" : "TECH";
      const std::string subject = Token(node);
      std::string body;
      for (int i = 0, lines = 1 + static_cast<int>(rng_() % 40); i < lines; ++i)
        body += "Posted line " + std::to_string(i) + " of " + subject + "\n";
      WriteFile(dir + "/post.txt", body);
      p.items.emplace_back(subject, board);
      p.pid = Spawn(BinPath("telmor-sysop"),
                    {"post", "-b", bbs_.Home(node), "--board", board, "--from", SharedVolumeBbs::Caller(node),
                     "--subject", subject, dir + "/post.txt"},
                    "", bbs_.Env(node), p.output_path);
    }
    if (p.pid < 0) {
      failures_.push_back("node " + std::to_string(node) + ": could not start its " + kOpNames[p.op]);
      return;
    }
    running_[node] = p;
  }

  void Finish(int node, const Program& p, int code) {
    const double took = std::chrono::duration<double>(Clock::now() - p.started).count();
    if (took > longest_) {
      longest_ = took;
      longest_what_ = std::string(kOpNames[p.op]) + " on node " + std::to_string(node);
    }
    const bool cut = lost_ && ClientOf(node) == kLostClient;
    const std::string output = StripAnsi(ReadFile(p.output_path));
    const std::string who = "node " + std::to_string(node) + " (client " + std::to_string(ClientOf(node)) + "): ";
    if (cut) cut_endings_ += " " + std::to_string(code);
    // What the program reported posted: a post when it ended with 0; of an
    // upload, the replies the door listed as posted, which are the first
    // ones of its packet (the import goes in order and stops at a failure).
    // A door that cannot start (its files unreadable) ends with 0 too, and
    // lists nothing.
    size_t told = 0;
    if (code == 0) told = p.op == kUpload ? ListedReplies(output) : p.items.size();
    for (size_t i = 0; i < p.items.size(); ++i) {
      if (i < told) {
        reported_.insert(p.items[i]);
        told_[p.items[i].first] = who + kOpNames[p.op] + (cut ? " (ended after its client was lost)" : "") +
                                  " said:\n" + output;
      } else {
        cut_.insert(p.items[i]);
      }
    }
    if (cut) return;
    if (code != 0 || told != p.items.size()) {
      failures_.push_back(who + kOpNames[p.op] + " ended with " + std::to_string(code) + " and reported " +
                          std::to_string(told) + " of " + std::to_string(p.items.size()) + " posted:\n" + output);
      return;
    }
    if (p.op == kDownload) {
      // A caller with nothing new since his last packet gets none.
      std::error_code ec;
      if (fs::is_empty(bbs_.DownloadDir(node), ec) && output.find(kNothingNew) == std::string::npos)
        failures_.push_back(who + "a download ended with 0, left no packet and did not say there was "
                            "nothing new:\n" + output);
      for (const auto& e : fs::directory_iterator(bbs_.DownloadDir(node), ec)) fs::remove(e.path(), ec);
    }
    if (lost_) ++done_after_loss_;
    else ++done_before_loss_[ClientOf(node)][p.op];
  }

  // The long post through client 1, killed once it is caught holding the
  // base's lock with part of its text written; a post that ends first is
  // tried again with a text twice as long.
  void LongPost() {
    const std::string general = bbs_.Base(1, "GENERAL");
    if (!long_post_) {
      if (stopping_ || killed_holding_ || long_post_tries_ >= 3 || Clock::now() < start_ + kLongPostStart) return;
      std::string body;
      const int lines = 4000 << long_post_tries_++;
      for (int i = 0; i < lines; ++i) body += "Line " + std::to_string(i) + " of a very long post " + std::string(150, 'k') + "\n";
      const std::string text = out_dir_ + "/long.txt";
      WriteFile(text, body);
      long_post_ = Program{};
      long_post_->started = Clock::now();
      long_post_->output_path = OutputPath();
      long_text_before_ = SizeOf(general + ".MSG");
      long_post_->pid = Spawn(BinPath("telmor-sysop"),
                              {"post", "-b", bbs_.Home(1), "--board", "GENERAL", "--from",
                               SharedVolumeBbs::Caller(1), "--subject", kKilledSubject, text},
                              "", bbs_.Env(1), long_post_->output_path);
      if (long_post_->pid < 0) {
        failures_.push_back("the long post did not start");
        long_post_.reset();
      }
      return;
    }
    if (const std::optional<int> code = Poll(*long_post_)) {
      if (*code != 0)
        failures_.push_back("the long post ended with " + std::to_string(*code) + ":\n" +
                            ReadFile(long_post_->output_path));
      long_post_.reset();  // ended first (then the post is there once) or timed out
      return;
    }
    if (stopping_) {
      Stop(long_post_->pid);  // never caught: the check above fails the test
      long_post_.reset();
      return;
    }
    if (SizeOf(general + ".MSG") < long_text_before_ + 256 * 1024 || !HeaderLocked(probe_)) return;
    kill(long_post_->pid, SIGKILL);
    int status = 0;
    waitpid(long_post_->pid, &status, 0);
    killed_holding_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    long_post_.reset();
  }

  void LoseClient() {
    lost_ = true;
    ASSERT_TRUE(cluster_.KillClient(kLostClient));
    // Its mount answers no more.
    struct stat st {};
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until && stat((cluster_.Mount(kLostClient) + "/.").c_str(), &st) == 0)
      std::this_thread::sleep_for(10ms);
    EXPECT_NE(stat((cluster_.Mount(kLostClient) + "/.").c_str(), &st), 0) << "client 2's mount still answers";
  }

  GlusterCluster& cluster_;
  SharedVolumeBbs bbs_;
  std::mt19937 rng_;
  ScratchDir scratch_;  // program output and the long text, on local disk
  std::string out_dir_;
  std::map<std::string, int> samples_;
  std::map<int, Program> running_;
  std::optional<Program> long_post_;
  uintmax_t long_text_before_ = 0;
  int long_post_tries_ = 0;
  bool killed_holding_ = false;
  int probe_ = -1;
  bool lost_ = false;
  bool stopping_ = false;
  Clock::time_point start_, finished_;
  std::map<int, int> seq_, step_;
  int outputs_ = 0;
  std::map<std::string, std::string> reported_, cut_;  // subject -> board
  std::map<std::string, std::string> told_;            // subject -> what its program said
  std::vector<std::string> failures_;
  int done_before_loss_[3][kOps] = {};
  int done_after_loss_ = 0;
  std::string cut_endings_;
  double longest_ = 0;  // seconds: the longest program of the nodes
  std::string longest_what_;  // exit codes of the programs running on the lost client
};

TEST(GlusterNodes, TwoClientsKeepEveryPostOnceThroughAKilledNodeAndALostClient) {
  if (const std::string why = GlusterCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  GlusterCluster cluster(kLifetimeS);
  ASSERT_TRUE(cluster.Ready()) << cluster.Failure();
  const unsigned seed = std::random_device{}();
  std::printf("gluster: seed %u\n", seed);
  Workload run(cluster, seed);
  run.Go();
  run.Verify();
}

}  // namespace
}  // namespace telmor::test
