// A download the line cuts off: the packet is kept for the caller's next
// call and sent again as it was, so a receiver that holds its first part
// (lrzsz `rz --resume`) takes only the rest; a partial file of another
// packet is never completed with this one's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/members.h"
#include "host/message_base.h"
#include "support/base_reading.h"
#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/status_support.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;
using test::LastReadOf;
using test::WithBase;
using test::BoardSpec;
using test::PtyProgram;

constexpr const char* kCaller = "FIRST CALLER";

// Lines of letters that pack poorly, so the packet is large enough for a
// cut in its middle to mean something.
std::string long_text(int seed) {
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
  std::vector<std::string> lines;
  for (int l = 0; l < 40; ++l) {
    std::string line;
    for (int i = 0; i < 72; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      line += static_cast<char>('a' + x % 26);
    }
    lines.push_back(line);
  }
  return StoredText(lines);
}

// A remote ZMODEM caller with `messages` long messages in GENERAL and
// SMALL, the pointers at 0, and one letter waiting in MAIL.
void fill(BbsFixture& f, int messages) {
  f.config.remote = true;
  f.config.speed_code = 5;
  f.defaults.TransferProtocol = 'Z';
  for (const char* board : {"GENERAL", "SMALL"}) {
    BoardSpec& b = f.AddBoard(board, 0, 0);
    for (int i = 1; i <= messages; ++i) {
      MessageSpec m;
      m.subject = std::string(board) + " message " + std::to_string(i);
      m.text = long_text(i + (board[0] == 'S' ? 1000 : 0));
      b.messages.push_back(m);
    }
  }
  BoardSpec& mail = f.AddBoard("MAIL", 0, 0);
  MessageSpec letter;
  letter.to = kCaller;
  letter.subject = "A letter before the cut";
  letter.text = StoredText({"Waiting for you."});
  mail.messages.push_back(letter);
  f.Write();
}

void set_last_read(const BbsFixture& f, const std::string& board, int32_t value) {
  WithBase(f, board, [&](MessageBase& base) {
    ASSERT_TRUE(Must(FindCurrentMember(base, kCaller)));
    Must(SetLastRead(base, value));
  });
}

// The read counts of MAIL in posting order.
std::vector<int32_t> mail_read_counts(const BbsFixture& f) {
  std::vector<int32_t> counts;
  WithBase(f, "MAIL", [&](MessageBase& base) {
    MessageChain all(base, ChainLink::kPosting, 1);
    MessageHeader h;
    while (Must(all.Next(h)) != 0) counts.push_back(h.read_count);
  });
  return counts;
}

void post(const BbsFixture& f, const std::string& board, const std::string& to) {
  const std::string text = f.root / "post.txt";
  test::WriteFile(text, "Posted between the calls.\n");
  auto r = test::RunProgram(test::BinPath("telmor-sysop"),
                            {"post", "-b", f.home, "--board", board, "--from", "SYSOP", "--to", to,
                             "--subject", "Between the calls", text});
  ASSERT_EQ(r.code, 0) << r.out;
}

uint8_t counter(const BbsFixture& f) {
  const std::string raw = test::ReadFile(f.door + "/TELMOR.USR");
  if (raw.size() < 2 * kUserSettingsSize) return 1;
  return ParseUserSettings(Bytes(raw.begin() + kUserSettingsSize, raw.begin() + 2 * kUserSettingsSize))
      .PacketCounter;
}

struct Call {
  int peer = -1;       // the receiver's exit status
  size_t archive = 0;  // the packet's size, as the size line gives it (KiB)
  size_t on_line = 0;  // bytes the door put on the line during the transfer
  std::string screen;
};

// One Download over the line with `receiver` (rz and its options) in the
// caller's folder. `cut_share` above 0 drops the line once that share of
// the archive has gone out.
Call download(const BbsFixture& f, std::vector<std::string> receiver, double cut_share = 0,
              const char* answer = "n") {
  Call call;
  const std::string caller = f.root / "CALLER";
  fs::create_directories(caller);
  PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
  EXPECT_TRUE(p.Start());
  if (!p.WaitFor("Receive your packet now?", 60000)) {
    call.screen = p.PlainOutput();
    ADD_FAILURE() << call.screen;
    return call;
  }
  const std::string before = p.PlainOutput();
  const size_t dash = before.rfind("MYBBS1.QWK - ");
  if (dash != std::string::npos) call.archive = std::stoul(before.substr(dash + 13));
  p.Send(answer);
  if (answer[0] == 'n') {
    EXPECT_TRUE(p.WaitFor("Begin Your Zmodem Transfer Now...")) << p.PlainOutput();
    const size_t cut = static_cast<size_t>(cut_share * static_cast<double>(call.archive * 1024));
    call.peer = p.RelayWith(receiver, caller, 60000, cut);
    call.on_line = p.RelayedToPeer();
    if (cut > 0) p.HangUp();
  }
  EXPECT_EQ(p.Wait(30000), 0);
  call.screen = p.PlainOutput();
  return call;
}

std::string hold(const BbsFixture& f, const std::string& name) { return f.door + "/HOLD/2/" + name; }

bool archive_intact(const std::string& path) {
  return test::RunProgram("/usr/bin/unzip", {"-tq", path}).code == 0;
}

const std::vector<std::string> kResume = {"rz", "-b", "--resume"};

// The line drops at 60 %; before the next call a message and a letter
// arrive. At the next call the kept packet goes out again and rz goes on
// from what it holds: the rest of the bytes only, the file whole, the
// pointers and the letter's mark moved now and once. What came between
// the calls waits for the next packet, which then brings it.
TEST(KeptPacket, ACutDownloadIsResumedNextCallAndTheMailSinceWaits) {
  BbsFixture f;
  fill(f, 60);
  const Call first = download(f, kResume, 0.6);
  ASSERT_GT(first.archive, 100u) << first.screen;
  const std::string partial = f.root / "CALLER/MYBBS1.QWK";
  ASSERT_TRUE(test::FileExists(partial));
  ASSERT_TRUE(test::FileExists(hold(f, "MYBBS1.QWK")));
  ASSERT_TRUE(test::FileExists(hold(f, "KEPT.TLM")));
  const std::string held = test::ReadFile(hold(f, "MYBBS1.QWK"));
  const size_t partial_size = test::ReadFile(partial).size();
  EXPECT_LT(partial_size, held.size());
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
  EXPECT_EQ(mail_read_counts(f), std::vector<int32_t>({0}));
  EXPECT_EQ(counter(f), 1);

  post(f, "GENERAL", "ALL");
  post(f, "MAIL", kCaller);
  const Call second = download(f, kResume);
  EXPECT_EQ(second.peer, 0) << second.screen;
  EXPECT_NE(second.screen.find("Sending again MYBBS1.QWK"), std::string::npos) << second.screen;
  EXPECT_EQ(second.screen.find("Exporting"), std::string::npos) << second.screen;
  EXPECT_LE(second.on_line, held.size() * 45 / 100 + 8 * 1024);
  ::testing::Test::RecordProperty("archive_bytes", std::to_string(held.size()));
  ::testing::Test::RecordProperty("cut_call_bytes_on_line", std::to_string(first.on_line));
  ::testing::Test::RecordProperty("held_by_receiver", std::to_string(partial_size));
  ::testing::Test::RecordProperty("resumed_bytes_on_line", std::to_string(second.on_line));
  EXPECT_TRUE(test::ReadFile(partial) == held) << "the file differs from the kept packet";
  EXPECT_TRUE(archive_intact(partial));
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 60);
  EXPECT_EQ(LastReadOf(f, "SMALL"), 60);
  EXPECT_EQ(mail_read_counts(f), std::vector<int32_t>({1, 0}));
  EXPECT_EQ(counter(f), 2);
  EXPECT_FALSE(test::FileExists(hold(f, "MYBBS1.QWK")));
  EXPECT_FALSE(test::FileExists(hold(f, "KEPT.TLM")));
  const std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("Kept MYBBS1.QWK for the next call"), std::string::npos) << log;
  EXPECT_NE(log.find("Resumed: MYBBS1.QWK from byte "), std::string::npos) << log;

  // The next packet brings what came between the calls.
  const Call third = download(f, {"rz", "-b", "-y"});
  EXPECT_EQ(third.peer, 0) << third.screen;
  EXPECT_TRUE(archive_intact(f.root / "CALLER/MYBBS2.QWK"));
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 61);
  EXPECT_EQ(mail_read_counts(f), std::vector<int32_t>({1, 1}));
}

// The line dropped after the last byte, before the transfer's end was
// agreed: the caller holds the whole kept packet. rz --resume asks for
// nothing more; the transfer ends well and the pointers move.
TEST(KeptPacket, ACallerWhoHoldsTheWholeKeptPacketHasItsPointersMoved) {
  BbsFixture f;
  fill(f, 20);
  download(f, kResume, 0.5);
  ASSERT_TRUE(test::FileExists(hold(f, "KEPT.TLM")));
  const std::string held = test::ReadFile(hold(f, "MYBBS1.QWK"));
  test::WriteFile(f.root / "CALLER/MYBBS1.QWK", held);
  const Call second = download(f, kResume);
  EXPECT_EQ(second.peer, 0) << second.screen;
  EXPECT_LT(second.on_line, 2048u);
  EXPECT_TRUE(test::ReadFile(f.root / "CALLER/MYBBS1.QWK") == held) << "the file changed";
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 20);
  EXPECT_EQ(counter(f), 2);
  EXPECT_FALSE(test::FileExists(hold(f, "KEPT.TLM")));
}

// A pointer the caller moved on between the calls stays where he put it;
// one he left moves to where the kept packet takes it.
TEST(KeptPacket, APointerMovedOnSinceIsNotMovedBack) {
  BbsFixture f;
  fill(f, 30);
  download(f, kResume, 0.6);
  ASSERT_TRUE(test::FileExists(hold(f, "KEPT.TLM")));
  for (int i = 0; i < 3; ++i) post(f, "GENERAL", "ALL");
  set_last_read(f, "GENERAL", 32);
  const Call second = download(f, kResume);
  EXPECT_EQ(second.peer, 0) << second.screen;
  EXPECT_TRUE(archive_intact(f.root / "CALLER/MYBBS1.QWK"));
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 32);
  EXPECT_EQ(LastReadOf(f, "SMALL"), 30);
}

void age(const std::string& path, int64_t seconds) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = st.st_mtime - static_cast<time_t>(seconds);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// The kept packet ran out of days and was deleted; the new packet bears the
// same name but other bytes. rz, holding the start of the old one, asks to
// go on: the transfer ends as failed, the caller is told which file to
// delete, nothing moves and nothing is kept. Once he deletes it he gets
// the whole new packet and the pointers move.
TEST(KeptPacket, APartialFileOfAnExpiredPacketIsNeverCompletedWithANewOne) {
  BbsFixture f;
  fill(f, 30);
  download(f, kResume, 0.6);
  const std::string partial = f.root / "CALLER/MYBBS1.QWK";
  const std::string old_part = test::ReadFile(partial);
  ASSERT_FALSE(old_part.empty());
  for (const char* name : {"MYBBS1.QWK", "KEPT.TLM"}) age(hold(f, name), 4 * 24 * 60 * 60);
  post(f, "GENERAL", "ALL");

  const Call second = download(f, kResume);
  EXPECT_NE(second.peer, 0) << second.screen;
  EXPECT_NE(second.screen.find("Exporting"), std::string::npos) << second.screen;
  EXPECT_NE(second.screen.find("Your MYBBS1.QWK is part of an older packet: delete it"),
            std::string::npos)
      << second.screen;
  // rz deletes a file whose transfer the sender cancelled; a terminal
  // that keeps it keeps it as it was.
  if (test::FileExists(partial)) {
    EXPECT_TRUE(test::ReadFile(partial) == old_part) << "the partial file changed";
  }
  EXPECT_FALSE(archive_intact(partial));
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
  EXPECT_EQ(mail_read_counts(f), std::vector<int32_t>({0}));
  EXPECT_EQ(counter(f), 1);
  EXPECT_FALSE(test::FileExists(hold(f, "KEPT.TLM")));
  EXPECT_FALSE(test::FileExists(hold(f, "MYBBS1.QWK")));
  const std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("? "), std::string::npos);
  EXPECT_NE(log.find("Resume refused: MYBBS1.QWK"), std::string::npos) << log << second.screen;

  unlink(partial.c_str());
  const Call third = download(f, kResume);
  EXPECT_EQ(third.peer, 0) << third.screen;
  EXPECT_TRUE(archive_intact(partial));
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 31);
  EXPECT_EQ(mail_read_counts(f), std::vector<int32_t>({1}));
}

// The caller whose line dropped comes back at the node's own keyboard: the
// kept packet, byte for byte, goes into the download directory, and its
// pointers apply.
TEST(KeptPacket, ALocalCallerGetsTheKeptPacketInTheDownloadDirectory) {
  BbsFixture f;
  fill(f, 20);
  download(f, kResume, 0.5);
  ASSERT_TRUE(test::FileExists(hold(f, "KEPT.TLM")));
  const std::string held = test::ReadFile(hold(f, "MYBBS1.QWK"));
  post(f, "GENERAL", "ALL");
  f.config.remote = false;
  f.config.Write(f.home + "/CONFIG.SL2");
  fs::create_directories(f.root / "DL");
  PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait(30000), 0);
  EXPECT_NE(p.PlainOutput().find("Sending again MYBBS1.QWK"), std::string::npos) << p.PlainOutput();
  EXPECT_TRUE(test::ReadFile(f.root / "DL/MYBBS1.QWK") == held) << "not the kept packet";
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 20);
  EXPECT_EQ(mail_read_counts(f), std::vector<int32_t>({1}));
  EXPECT_EQ(counter(f), 2);
  EXPECT_FALSE(test::FileExists(hold(f, "KEPT.TLM")));
}

// Quit at the question for a kept packet: it is deleted, and the next
// Download makes a new one.
TEST(KeptPacket, AKeptPacketTheCallerDeclinesIsDeleted) {
  BbsFixture f;
  fill(f, 20);
  download(f, kResume, 0.5);
  ASSERT_TRUE(test::FileExists(hold(f, "KEPT.TLM")));
  const Call declined = download(f, kResume, 0, "q");
  EXPECT_NE(declined.screen.find("Sending again MYBBS1.QWK"), std::string::npos) << declined.screen;
  EXPECT_FALSE(test::FileExists(hold(f, "KEPT.TLM")));
  EXPECT_FALSE(test::FileExists(hold(f, "MYBBS1.QWK")));
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
  const Call fresh = download(f, {"rz", "-b", "-y"});
  EXPECT_EQ(fresh.peer, 0) << fresh.screen;
  EXPECT_NE(fresh.screen.find("Exporting"), std::string::npos) << fresh.screen;
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 20);
}

}  // namespace
}  // namespace telmor
