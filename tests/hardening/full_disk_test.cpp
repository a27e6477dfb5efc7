// Reply import onto a file system that fills up: the message bases lie on a
// small tmpfs of their own, filled to leave a little room, and the door
// imports a packet of 40 replies into it. At every fill level the bases are
// sound by the check afterwards (records nothing refers to are allowed),
// each reply is posted once or not at all, the counts agree, and a stopped
// import says how many replies went in and leaves the reply archive, from
// which the next upload, with room made, posts the rest. Mounting needs
// root: without it the test is skipped with one line.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/base_check.h"
#include "host/message_base.h"
#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;

constexpr int kReplies = 40;
constexpr int kBoardMessages = 5;

// A tmpfs mounted over a directory for the life of the object; what the
// directory held is copied onto it first.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& dir, const std::string& size) : dir_(dir) {
    const std::string saved = dir + ".saved";
    fs::rename(dir, saved);
    fs::create_directory(dir);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (mounted_) {
      for (const auto& e : fs::directory_iterator(saved)) fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    }
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Fills the file system with a file of its own until `room` bytes are
  // left.
  bool Fill(int64_t room) {
    struct statvfs v {};
    if (statvfs(dir_.c_str(), &v) != 0) return false;
    const int64_t free_bytes = static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
    const int64_t fill = free_bytes - room;
    if (fill <= 0) return fill == 0;
    FILE* f = std::fopen((dir_ + "/FILLER").c_str(), "wb");
    if (f == nullptr) return false;
    const std::string chunk(4096, 'F');
    int64_t left = fill;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, 4096));
      if (std::fwrite(chunk.data(), 1, n, f) != n) break;
      left -= static_cast<int64_t>(n);
    }
    return std::fclose(f) == 0 && left == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The subjects of a base's messages in posting order, each counted, and
// the count its base header gives.
struct Board {
  std::map<std::string, int> subjects;
  int32_t count = -1;
};

Board read_board(const BbsFixture& f, const std::string& board) {
  Board out;
  MessageBase b;
  const std::string stem = f.home + "/MSGS/" + board;
  AssignShared(b.header_file, stem + ".HDR", stem + ".HDR");
  if (!OpenShared(b.header_file).ValueOr(false) || !ReadBaseHeader(b).Ok()) return out;
  out.count = b.header.message_count;
  MessageChain chain(b, ChainLink::kPosting, b.header.lowest);
  MessageHeader h;
  while (chain.Next(h).ValueOr(0) != 0) ++out.subjects[h.subject];
  return out;
}

TEST(FullDisk, ReplyImportOntoAFullFileSystemLeavesSoundBases) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: the full-disk test needs to mount a tmpfs";
  int stopped = 0, whole = 0;
  for (const int64_t room_kib : {0, 4, 8, 12, 16, 24, 32, 48, 64, 96, 256}) {
    SCOPED_TRACE("room left: " + std::to_string(room_kib) + " KiB");
    BbsFixture f;
    f.AddBoard("GENERAL", kBoardMessages, 0);
    f.AddBoard("MAIL", 0, 0);
    f.Write();
    // Every fourth reply private to the sysop, the rest public; texts of
    // about a kilobyte, so a reply takes five blocks.
    std::vector<test::QwkReply> replies(kReplies);
    for (int i = 0; i < kReplies; ++i) {
      test::QwkReply& r = replies[static_cast<size_t>(i)];
      r.subject = "Reply " + std::to_string(i + 1);
      if (i % 4 == 3) {
        r.is_private = true;
        r.to = "SYSOP";
      } else {
        r.conference = 1;
      }
      for (int l = 0; l < 16; ++l)
        r.lines.push_back("Line " + std::to_string(l) + " of reply " + std::to_string(i + 1) +
                          ", with words enough to fill the line to sixty.");
    }
    ASSERT_TRUE(test::WriteReplyArchive(f.root / "UL", f.root / "UL/MYBBS.REP", "MYBBS", replies));

    SmallFileSystem disk(f.home + "/MSGS", "1m");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
    ASSERT_TRUE(disk.Fill(room_kib * 1024));

    test::PtyProgram door(test::BinPath("telmor"), {"--upload"}, f.door, f.Env());
    ASSERT_TRUE(door.Start());
    const int code = door.Wait(60000);
    const std::string screen = door.PlainOutput();
    ASSERT_NE(code, -1) << "the door did not end\n" << screen;
    EXPECT_EQ(screen.find("Sanitizer"), std::string::npos) << screen;

    int posted = 0;
    for (const char* board : {"GENERAL", "MAIL"}) {
      const BaseReport r = CheckBase(BaseFilesFor(f.home + "/MSGS/" + board));
      std::string faults;
      for (const std::string& l : r.faults) faults += "  " + l + "\n";
      EXPECT_TRUE(r.Sound()) << board << ":\n" << faults << screen;
      // Each reply there once, and the base header counting what is there.
      const Board b = read_board(f, board);
      int here = 0;
      for (const auto& [subject, n] : b.subjects) {
        if (subject.rfind("Reply ", 0) != 0) continue;
        EXPECT_EQ(n, 1) << board << ": " << subject;
        ++here;
      }
      EXPECT_EQ(b.count, here + (std::string(board) == "GENERAL" ? kBoardMessages : 0)) << board;
      posted += here;
    }
    std::printf("full disk: %lld KiB left, %d of %d replies posted, exit code %d\n",
                static_cast<long long>(room_kib), posted, kReplies, code);
    if (posted == kReplies) {
      ++whole;
      EXPECT_EQ(code, 0) << screen;
      EXPECT_FALSE(test::FileExists(f.root / "UL/MYBBS.REP"));
    } else {
      ++stopped;
      EXPECT_EQ(code, 2) << screen;
      const std::string said = "Import stopped after " + std::to_string(posted) +
                               (posted == 1 ? " reply was posted" : " replies were posted");
      EXPECT_NE(screen.find(said), std::string::npos) << screen;
      EXPECT_NE(screen.find("WRITE Error"), std::string::npos) << screen;
      const std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
      EXPECT_NE(log.find(said), std::string::npos) << log;
      // The reply archive stays for the import to be taken up again; with
      // room made, the upload posts the rest, each reply once.
      ASSERT_TRUE(test::FileExists(f.root / "UL/MYBBS.REP"));
      ASSERT_EQ(unlink((f.home + "/MSGS/FILLER").c_str()), 0);
      test::PtyProgram again(test::BinPath("telmor"), {"--upload"}, f.door, f.Env());
      ASSERT_TRUE(again.Start());
      EXPECT_EQ(again.Wait(60000), 0) << again.PlainOutput();
      int now = 0;
      for (const char* board : {"GENERAL", "MAIL"}) {
        EXPECT_TRUE(CheckBase(BaseFilesFor(f.home + "/MSGS/" + board)).Sound()) << board;
        for (const auto& [subject, n] : read_board(f, board).subjects) {
          if (subject.rfind("Reply ", 0) != 0) continue;
          EXPECT_EQ(n, 1) << board << ": " << subject;
          ++now;
        }
      }
      EXPECT_EQ(now, kReplies);
      EXPECT_FALSE(test::FileExists(f.root / "UL/MYBBS.REP"));
    }
  }
  // The levels reach from a disk too full for the first reply to one with
  // room for them all.
  EXPECT_GT(stopped, 0);
  EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace telmor
