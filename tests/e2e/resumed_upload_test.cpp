// A remote caller's ZMODEM upload cut part way and sent again with the
// resume option (lrzsz's sz --resume): the door keeps what arrived of his
// reply packet, answers the second offer with its length and takes only
// the rest. The ZIP's own checks decide whether the two parts make one
// archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/run_program.h"
#include "support/status_support.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;
using test::Must;
using test::PostedSubjects;
using test::PtyProgram;

// Replies whose text packs poorly, so that the archive is some tens of
// kilobytes and a cut in it lands in the middle of its data.
std::vector<test::QwkReply> packet(const std::string& tag, int count) {
  std::vector<test::QwkReply> replies;
  uint32_t seed = 0x2545F491u ^ static_cast<uint32_t>(tag.size() * 7919);
  for (char ch : tag) seed = seed * 31 + static_cast<unsigned char>(ch);
  for (int n = 0; n < count; ++n) {
    test::QwkReply r;
    r.conference = 1;
    r.subject = tag + " " + std::to_string(n);
    for (int line = 0; line < 12; ++line) {
      std::string text;
      for (int k = 0; k < 70; ++k) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        text += static_cast<char>('a' + seed % 26);
      }
      r.lines.push_back(text);
    }
    replies.push_back(r);
  }
  return replies;
}

struct Upload {
  int code = -1;
  int sender = -1;
  size_t to_door = 0;  // bytes the caller's sender put on the line
  std::string screen;
};

// One call of the caller: `sender` from his folder, the line dropped once
// `cut` bytes have reached the door (0: not at all).
Upload upload(const BbsFixture& f, const std::string& folder, std::vector<std::string> sender, size_t cut = 0) {
  Upload u;
  PtyProgram p(test::BinPath("telmor"), {"--upload"}, f.door, f.Env());
  if (!p.Start() || !p.WaitFor("Send your reply packet now?")) return u;
  p.Send("n");
  if (!p.WaitFor("Begin Your Zmodem Transfer Now...")) return u;
  u.sender = p.RelayWith(sender, folder, 60000, 0, cut);
  u.to_door = p.RelayedToProgram();
  if (cut > 0) p.HangUp();
  u.code = p.Wait(60000);
  u.screen = p.PlainOutput();
  return u;
}

class ResumedUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.config.remote = true;
    f_.config.speed_code = 5;
    f_.config.ansi = true;
    f_.defaults.TransferProtocol = 'Z';
    f_.AddBoard("GENERAL", 2, 0);
    f_.Write();
    fs::create_directories(folder_);
  }
  std::string Held() const { return f_.door + "/HOLD/2/MYBBS.REP"; }
  std::string Log() const { return test::ReadFile(f_.door + "/TELMOR1.LOG"); }

  // The first call: the packet cut at 60 %; what the door holds of it.
  size_t CutAtSixtyPercent(const std::string& archive) {
    const size_t size = fs::file_size(archive);
    const Upload cut = upload(f_, folder_, {"sz", "-b", "mybbs.rep"}, size * 6 / 10);
    EXPECT_EQ(cut.code, 0) << cut.screen;
    EXPECT_EQ(Must(PostedSubjects(f_, "GENERAL")).size(), 2u);
    if (!test::FileExists(Held())) return 0;
    const std::string held = test::ReadFile(Held());
    EXPECT_EQ(held, test::ReadFile(archive).substr(0, held.size()));  // the start of the packet, as sent
    return held.size();
  }

  BbsFixture f_;
  const std::string folder_ = f_.root / "CALLER";
};

TEST_F(ResumedUpload, TheRestIsTakenAndEveryReplyPostedOnce) {
  const std::vector<test::QwkReply> replies = packet("Resumed", 120);
  const std::string archive = folder_ + "/mybbs.rep";
  ASSERT_TRUE(test::WriteReplyArchive(folder_, archive, "MYBBS", replies));
  const size_t size = fs::file_size(archive);
  ASSERT_GT(size, 40000u);
  const size_t held = CutAtSixtyPercent(archive);
  ASSERT_GT(held, size / 4) << Log();
  ASSERT_LE(held, size * 6 / 10);

  const Upload resumed = upload(f_, folder_, {"sz", "-b", "--resume", "mybbs.rep"});
  EXPECT_EQ(resumed.sender, 0);
  EXPECT_EQ(resumed.code, 0);
  // Only the rest crosses the line: its bytes, ZMODEM's escapes of them and
  // the handshake.
  EXPECT_LE(resumed.to_door, (size - held) * 105 / 100 + 8192) << resumed.to_door << " of " << size;
  RecordProperty("archive_bytes", std::to_string(size));
  RecordProperty("held_bytes", std::to_string(held));
  RecordProperty("resumed_call_bytes_on_line", std::to_string(resumed.to_door));
  EXPECT_NE(Log().find("Resumed: MYBBS.REP from byte " + std::to_string(held)), std::string::npos) << Log();
  const std::vector<std::string> posted = Must(PostedSubjects(f_, "GENERAL"));
  ASSERT_EQ(posted.size(), 2 + replies.size()) << resumed.screen;
  std::map<std::string, int> seen;
  for (const std::string& s : posted) ++seen[s];
  for (const test::QwkReply& r : replies) EXPECT_EQ(seen[r.subject], 1) << r.subject;
  EXPECT_FALSE(test::FileExists(Held()));  // imported: nothing is left to go on with
}

TEST_F(ResumedUpload, ADifferentFileOfTheSameNameIsRefusedAndDeleted) {
  const std::string archive = folder_ + "/mybbs.rep";
  ASSERT_TRUE(test::WriteReplyArchive(folder_, archive, "MYBBS", packet("First", 120)));
  const size_t held = CutAtSixtyPercent(archive);
  ASSERT_GT(held, 0u) << Log();
  // The caller's reader made a new packet since, of the same name.
  ASSERT_TRUE(test::WriteReplyArchive(folder_, archive, "MYBBS", packet("Second", 130)));
  ASSERT_GT(fs::file_size(archive), held);

  const Upload resumed = upload(f_, folder_, {"sz", "-b", "--resume", "mybbs.rep"});
  EXPECT_EQ(resumed.code, 0);
  EXPECT_NE(resumed.screen.find("Error UnZipping MYBBS.REP - "), std::string::npos) << resumed.screen;
  EXPECT_EQ(Must(PostedSubjects(f_, "GENERAL")).size(), 2u);
  EXPECT_FALSE(test::FileExists(Held()));
  EXPECT_NE(Log().find("Refused: MYBBS.REP resumed from byte " + std::to_string(held)), std::string::npos) << Log();

  // Sent again from the start, the new packet goes in whole.
  const Upload fresh = upload(f_, folder_, {"sz", "-b", "mybbs.rep"});
  EXPECT_EQ(fresh.code, 0);
  EXPECT_EQ(Must(PostedSubjects(f_, "GENERAL")).size(), 2u + 130u) << fresh.screen;
}

}  // namespace
}  // namespace telmor
