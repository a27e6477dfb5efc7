// Several processes posting into the same bases at once, as the nodes of a
// BBS do, while two more join, drop and reset: afterwards every base is
// sound, every post is there once with its text, and the counters are exact.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "host/host_context.h"
#include "host/posting_fixture.h"
#include "import/door_commands.h"
#include "support/status_support.h"

namespace telmor::test {
namespace {

constexpr int kPosters = 8;
constexpr int kPostsEach = 250;
const char* const kAddressees[] = {"ALICE", "BOB", "CAROL"};

// Pauses between lock attempts pass at a tenth of real time: a waiting node
// still gives the others a moment, and a test does not sit out whole seconds.
class QuickClock : public FakeClock {
 public:
  void SleepMs(int64_t ms) override {
    FakeClock::SleepMs(ms);
    usleep(static_cast<useconds_t>(ms) * 100);
  }
};

bool is_mail(int k) { return k % 3 == 0; }

std::string subject_of(int poster, int k) {
  return "P" + std::to_string(poster) + " #" + std::to_string(k);
}

std::vector<std::string> text_of(int poster, int k) {
  return {"Poster " + std::to_string(poster) + ", message " + std::to_string(k) + ", the end",
          std::string(static_cast<size_t>(60 + k % 150), '=') + " and then  some   blanks",
          "", "Last line of " + subject_of(poster, k)};
}

// One node posting. Returns the number of posts that failed.
int run_poster(HostContext& host, AreaList& areas, int poster, FakeClock& clock) {
  int failures = 0;
  std::map<std::string, int32_t> previous;  // per board: this node's last post
  for (int k = 0; k < kPostsEach; ++k) {
    const std::string board = is_mail(k) ? "MAIL" : "GEN";
    BaseScope scope(host.Config(), areas, board, kAllBaseFiles);
    MessageBase& base = scope.Base();
    if (!scope.Opened()) {
      ++failures;
      continue;
    }
    MessageHeader h;
    h.from = "P" + std::to_string(poster);
    h.to = k % 3 == 2 ? "ALL" : kAddressees[(poster + k) % 3];
    h.subject = subject_of(poster, k);
    // About three posts a minute at each node: identities still collide
    // now and then, as they do on a busy system.
    clock.Advance(20000);
    const LocalTime now = ClockNow();
    h.date = {static_cast<uint8_t>(now.year % 100), static_cast<uint8_t>(now.month),
              static_cast<uint8_t>(now.day)};
    h.hour = static_cast<uint8_t>(now.hour);
    h.minute = static_cast<uint8_t>(now.minute);
    if (is_mail(k)) Must(EnsureMailbox(base, host.Users(), h.to));
    LineList list;
    for (const auto& l : text_of(poster, k)) AppendLine(list, l);
    const int32_t rec = Must(PostMessage(base, list, h, previous.count(board) ? -previous[board] : 0));
    if (rec == 0) ++failures;
    else previous[board] = h.number;
    Must(PurgeMessages(base));
  }
  return failures;
}

// One caller sending door commands over and over.
void run_commander(HostContext& host, AreaList& list, const std::string& name,
                   const std::vector<int32_t>& conferences) {
  UserRecord me;
  if (Must(host.Users().FindUserByName(name, me)) == 0) _exit(90);
  const char* subjects[] = {"ADD", "RESET -5", "RESET", "ADD 3", "DROP", "ADD -3", "RESET 7", "DROP"};
  for (int i = 0; i < 160; ++i)
    Must(ExecuteDoorCommand(host.Config(), list, conferences[static_cast<size_t>(i / 8) % 2],
                       subjects[i % 8], me));
}

class PostingConcurrencyTest : public PostingFixture {
 protected:
  void Run(bool purge) {
    users_.push_back({"CMDA", 255, 255, 0});
    users_.push_back({"CMDB", 255, 255, 0});
    BaseHeader gen;
    gen.pack = 1;
    gen.join = 1;
    gen.purge = purge ? 1 : 0;
    gen.max_messages = 100;
    Lay(gen, {"ALICE", "BOB", "CAROL"});
    user_file_.CloseUserFile();

    // Every process opens the files itself after the fork: a descriptor
    // inherited from the parent would share its open file description, and
    // with it the region lock, so the nodes would not exclude each other.
    std::vector<pid_t> pids;
    for (int p = 0; p < kPosters + 2; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        QuickClock clock;
        SetClockSource(&clock);
        HostContext host;
        host.Config() = sys_;
        SetErrorLineSink([](const std::string&) {});
        AreaList list;
        Must(LoadSubboardList(list, host.Config()));
        if (!host.Users().OpenUserFile(host.Config())) _exit(91);
        int failures = 0;
        if (p < kPosters)
          failures = run_poster(host, list, p, clock);
        else
          run_commander(host, list, p == kPosters ? "CMDA" : "CMDB", conferences_);
        _exit(std::min(failures, 80));
      }
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "posts or commands failed in process " << pid;
    }

    for (const char* board : {"GEN", "MAIL"}) {
      for (const std::string& v : CheckMessageBase(BaseFilesFor(Stem(board))))
        ADD_FAILURE() << board << ": " << v;
      const std::string cmd = "'" + bin_dir() + "/telmor-sysop' check '" + Stem(board) + "' >/dev/null";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    Must(LoadSubboardList(list_, sys_));
    const int mail_each = (kPostsEach + 2) / 3;
    const int gen_total = kPosters * (kPostsEach - mail_each);
    Expect("MAIL", kPosters * mail_each, kPosters * mail_each, false);
    Expect("GEN", purge ? 100 : gen_total, gen_total, true);
  }

  // Walks the base in posting order: each post at most once, with its text,
  // in the right base, numbered without gaps up to the last one.
  void Expect(const std::string& board, int count, int32_t last, bool gen) {
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, board, kAllBaseFiles)));
    const BaseHeader bh = base_.header;
    EXPECT_EQ(bh.message_count, count) << board;
    EXPECT_EQ(bh.last_number, last) << board;
    EXPECT_EQ(bh.highest, last) << board;
    EXPECT_EQ(bh.lowest, last - count + 1) << board;
    std::map<std::string, int> seen;
    MessageChain chain(base_, ChainLink::kPosting, bh.lowest);
    MessageHeader h;
    int32_t expected_number = bh.lowest;
    int walked = 0;
    while (Must(chain.Next(h)) != 0) {
      ++walked;
      EXPECT_EQ(h.number, expected_number++);
      int poster = -1, k = -1;
      ASSERT_EQ(std::sscanf(h.subject.c_str(), "P%d #%d", &poster, &k), 2) << h.subject;
      EXPECT_EQ(is_mail(k), !gen) << h.subject;
      ++seen[h.subject];
      LineList text;
      Must(ReadMessageText(base_, h.first_block, text, true));
      EXPECT_EQ(text.lines, text_of(poster, k)) << h.subject;
    }
    EXPECT_EQ(walked, count) << board;
    for (const auto& [subject, times] : seen) EXPECT_EQ(times, 1) << subject;
    if (count == last) {
      // Nothing purged: every post of this board is there.
      for (int p = 0; p < kPosters; ++p) {
        for (int k = 0; k < kPostsEach; ++k) {
          if (is_mail(k) != gen) {
            EXPECT_EQ(seen.count(subject_of(p, k)), 1u) << subject_of(p, k);
          }
        }
      }
    }
    // Each addressee's mail chain holds exactly the mail to him.
    std::map<std::string, int> mail_to;
    MessageChain all(base_, ChainLink::kPosting, bh.lowest);
    while (Must(all.Next(h)) != 0) ++mail_to[h.to];
    for (const char* name : kAddressees) {
      MemberRecord m;
      ASSERT_NE(Must(FindMember(base_, name, m)), 0) << board << " " << name;
      MessageChain mails(base_, ChainLink::kMail, m.FirstMail());
      int n = 0;
      while (Must(mails.Next(h)) != 0) {
        EXPECT_EQ(h.to, name);
        ++n;
      }
      EXPECT_EQ(n, mail_to[name]) << board << " " << name;
    }
    CloseMessageBase(base_);
  }

  static std::string bin_dir() { return TELMOR_BIN_DIR; }
};

TEST_F(PostingConcurrencyTest, EightNodesPostWhileTwoJoinDropAndReset) { Run(false); }

TEST_F(PostingConcurrencyTest, TheSameWithAPurgedBaseOfAtMostAHundred) { Run(true); }

}  // namespace
}  // namespace telmor::test
