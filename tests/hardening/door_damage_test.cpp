// The built door on a small BBS whose host files are damaged, run as the
// local caller's download or upload under a pseudo-terminal with a time-out.
// Every run must end with the exit code the door gives for it (0, or 2 after
// a READ error line) and, where something is refused, one clear line on the
// screen; never a hang (the time-out kills it: code -1) or a crash (a
// sanitizer report, code 1 or a signal).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "damage.h"
#include "host/base_check.h"
#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;
using test::PeekI32;
using test::PokeI32;
using test::PokeU16;
using test::PokeU8;
using test::RecordAt;

constexpr int kDoorTimeoutMs = 60000;

std::string base_file(const BbsFixture& f, const std::string& board, const char* ext) {
  return f.home + "/MSGS/" + board + ext;
}

// The header record that holds message `number`, found by its number field.
int32_t header_record(const std::string& hdr, int32_t number) {
  const int64_t size = test::FileSize(hdr);
  for (int32_t r = 1; RecordAt(hdr, r) + 256 <= size; ++r)
    if (PeekI32(hdr, RecordAt(hdr, r) + 1) == number) return r;
  return 0;
}

struct DoorCase {
  const char* name;
  const char* option;  // --download or --upload
  std::function<void(BbsFixture&)> damage;
  std::set<int> codes;     // the exit codes that are a sound end
  const char* screen;      // a line the screen must show, or ""
  std::function<void(const BbsFixture&, const std::string& screen)> after;
};

void layout(BbsFixture& f) {
  f.config.nodes = 2;  // the locks are taken, as on a real multi-node system
  f.AddBoard("GENERAL", 5, 0);
  f.AddBoard("TECH", 3, 0);
  f.AddBoard("MAIL", 0, 0);
  f.Write();
  // A reply to each public board and a private one, for the upload cases.
  fs::create_directories(f.root / "UL");
  std::vector<test::QwkReply> replies(3);
  replies[0].conference = 1;
  replies[0].lines = {"A reply to the general board."};
  replies[1].conference = 2;
  replies[1].lines = {"A reply to the tech board."};
  replies[2].is_private = true;
  replies[2].to = "SYSOP";
  replies[2].lines = {"A private word."};
  ASSERT_TRUE(test::WriteReplyArchive(f.root / "UL", f.root / "UL/MYBBS.REP", "MYBBS", replies));
}

bool packet_made(const BbsFixture& f) { return test::FileExists(f.root / "DL/MYBBS1.QWK"); }

// The number of messages the integrity check walked in a base, -1 when it
// found violations.
int sound_base_messages(const BbsFixture& f, const std::string& board) {
  const auto v = CheckMessageBase(BaseFilesFor(base_file(f, board, "")));
  if (!v.empty()) return -1;
  const std::string hdr = base_file(f, board, ".HDR");
  return PeekI32(hdr, 12 + 83);
}

// A copy of a base's files as the damage left them, beside the BBS.
void keep_copy(const BbsFixture& f, const std::string& board) {
  for (const char* ext : {".HDR", ".MSG", ".MBR"})
    test::WriteFile(f.root / (board + ext + ".before"), test::ReadFile(base_file(f, board, ext)));
}

// GENERAL refused and left as it was; the other replies posted.
void refused_and_untouched(const BbsFixture& f, const std::string& screen) {
  EXPECT_NE(screen.find("Damaged message base "), std::string::npos) << screen;
  for (const char* ext : {".HDR", ".MSG", ".MBR"})
    EXPECT_EQ(test::ReadFile(base_file(f, "GENERAL", ext)), test::ReadFile(f.root / (std::string("GENERAL") + ext + ".before")))
        << ext;
  EXPECT_EQ(sound_base_messages(f, "TECH"), 4);
  EXPECT_EQ(sound_base_messages(f, "MAIL"), 1);
  const std::string log = test::ReadFile(f.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("Damaged message base "), std::string::npos) << log;
  EXPECT_NE(log.find("telmor-sysop check"), std::string::npos) << log;
}

const DoorCase kDoorCases[] = {
    // The same runs on sound files, for comparison.
    {"SoundDownload", "--download", [](BbsFixture&) {}, {0}, "",
     [](const BbsFixture& f, const std::string&) { EXPECT_TRUE(packet_made(f)); }},
    {"SoundUpload", "--upload", [](BbsFixture&) {}, {0}, "GENERAL",
     [](const BbsFixture& f, const std::string&) {
       EXPECT_EQ(sound_base_messages(f, "GENERAL"), 6);
       EXPECT_EQ(sound_base_messages(f, "TECH"), 4);
       EXPECT_EQ(sound_base_messages(f, "MAIL"), 1);
     }},
    {"PostingOrderLoops", "--download",
     [](BbsFixture& f) {
       const std::string hdr = base_file(f, "GENERAL", ".HDR");
       PokeI32(hdr, RecordAt(hdr, header_record(hdr, 4)) + 202, 2);
     },
     {0}, "", [](const BbsFixture& f, const std::string&) { EXPECT_TRUE(packet_made(f)); }},
    {"TextChainLoops", "--download",
     [](BbsFixture& f) {
       const std::string hdr = base_file(f, "GENERAL", ".HDR"), msg = base_file(f, "GENERAL", ".MSG");
       const int32_t first = PeekI32(hdr, RecordAt(hdr, header_record(hdr, 2)) + 17);
       PokeI32(msg, RecordAt(msg, first) + 252, first);
     },
     {0}, "", [](const BbsFixture& f, const std::string&) { EXPECT_TRUE(packet_made(f)); }},
    {"NumberChainLoops", "--upload",
     [](BbsFixture& f) {
       const std::string hdr = base_file(f, "GENERAL", ".HDR");
       const int32_t r = header_record(hdr, 5);
       PokeI32(hdr, RecordAt(hdr, r) + 9, r);
     },
     {0}, "", [](const BbsFixture& f, const std::string&) { EXPECT_EQ(sound_base_messages(f, "TECH"), 4); }},
    {"MemberTreeLoops", "--download",
     [](BbsFixture& f) {
       const std::string mbr = base_file(f, "GENERAL", ".MBR");
       const int32_t root = PeekI32(mbr, 12);
       PokeI32(mbr, RecordAt(mbr, root) + 1, root);
       PokeI32(mbr, RecordAt(mbr, root) + 5, root);
     },
     {0}, "", nullptr},
    {"MailFreeChainLoops", "--upload",
     [](BbsFixture& f) {
       const std::string msg = base_file(f, "MAIL", ".MSG");
       const int32_t n = static_cast<int32_t>((test::FileSize(msg) - PeekI32(msg, 4)) / 256);
       for (int32_t r : {n + 1, n + 2}) {
         PokeI32(msg, RecordAt(msg, r) + 252, 0);
         PokeU8(msg, RecordAt(msg, r), 0xFF);
         PokeI32(msg, RecordAt(msg, r) + 2, r == n + 1 ? n + 2 : n + 1);
       }
       PokeI32(msg, 8, n + 1);
     },
     {0}, "", nullptr},
    {"SubboardTreeLoops", "--download",
     [](BbsFixture& f) {
       const std::string sub = f.home + "/DATA/SUBBOARD.SL2";
       const int32_t root = PeekI32(sub, 12);
       PokeI32(sub, RecordAt(sub, root) + 1, root);
     },
     {0}, "", nullptr},
    {"UserTreeLoops", "--upload",
     [](BbsFixture& f) {
       const std::string users = f.home + "/DATA/USER.SL2";
       const int32_t root = PeekI32(users, 12);
       PokeI32(users, RecordAt(users, root) + 1, root);
       PokeI32(users, RecordAt(users, root) + 5, root);
     },
     {0}, "", nullptr},
    {"HeaderRecordSizeZero", "--download",
     [](BbsFixture& f) { PokeU16(base_file(f, "GENERAL", ".HDR"), 2, 0); },
     {0}, "Damaged header on file",
     [](const BbsFixture& f, const std::string&) { EXPECT_TRUE(packet_made(f)); }},
    {"TextDataStartBeyondTheEnd", "--upload",
     [](BbsFixture& f) { PokeI32(base_file(f, "TECH", ".MSG"), 4, 1 << 30); },
     {0}, "Damaged header on file", nullptr},
    {"MemberRecordSizeZero", "--download",
     [](BbsFixture& f) { PokeU16(base_file(f, "TECH", ".MBR"), 2, 0); },
     {0}, "Damaged header on file", nullptr},
    {"UserFileRecordSizeZero", "--download",
     [](BbsFixture& f) { PokeU16(f.home + "/DATA/USER.SL2", 2, 0); },
     {0}, "Error Accessing the Searchlight Users File!", nullptr},
    {"IndexNamesRecordsPastTheEnd", "--upload",
     [](BbsFixture& f) {
       const std::string hdr = base_file(f, "GENERAL", ".HDR");
       for (int slot = 0; slot < 1024; ++slot) PokeI32(hdr, 140 + 4 * slot, 100000 + slot);
     },
     {0}, "", nullptr},
    {"NegativeKeys", "--download",
     [](BbsFixture& f) {
       const std::string hdr = base_file(f, "GENERAL", ".HDR");
       PokeI32(hdr, RecordAt(hdr, header_record(hdr, 3)) + 1, -3);
       PokeI32(hdr, RecordAt(hdr, header_record(hdr, 4)) + 5, INT32_MIN);
       PokeI32(hdr, RecordAt(hdr, header_record(hdr, 2)) + 202, -1);
     },
     {0}, "", nullptr},
    {"TextFileCutInsideABlock", "--download",
     [](BbsFixture& f) {
       const std::string msg = base_file(f, "GENERAL", ".MSG");
       test::CutFile(msg, RecordAt(msg, 3) + 40);
     },
     {0, 2}, "", nullptr},
    {"HeaderFileCutInsideTheIndexes", "--upload",
     [](BbsFixture& f) { test::CutFile(base_file(f, "MAIL", ".HDR"), 3000); },
     {0}, "Damaged header on file", nullptr},
    // A base that fails the check before a post is not written: one line
    // on the screen and in the log, and the other replies go in.
    {"UploadIntoAHeaderFileCutShort", "--upload",
     [](BbsFixture& f) {
       const std::string hdr = base_file(f, "GENERAL", ".HDR");
       test::CutFile(hdr, RecordAt(hdr, header_record(hdr, 5)) + 100);
       keep_copy(f, "GENERAL");
     },
     {0}, "telmor-sysop check", refused_and_untouched},
    {"UploadWithAnIndexEntryPastTheEnd", "--upload",
     [](BbsFixture& f) {
       PokeI32(base_file(f, "GENERAL", ".HDR"), 140 + 4 * 5, 99999);  // the highest message's slot
       keep_copy(f, "GENERAL");
     },
     {0}, "telmor-sysop check", refused_and_untouched},
    {"StringsShorterThanTheirTable", "--download",
     [](BbsFixture& f) {
       const std::string s = f.home + "/DATA/STRINGS.SYS";
       test::CutFile(s, test::FileSize(s) - 20);
     },
     {0}, "", nullptr},
    {"StringsTableItselfCut", "--download",
     [](BbsFixture& f) { test::CutFile(f.home + "/DATA/STRINGS.SYS", 1000); },
     {0}, "Error Accessing STRINGS.SYS", nullptr},
    {"NodeAbove255", "--download",
     [](BbsFixture& f) {
       f.config.node = 300;
       f.config.nodes = 301;
       f.config.Write(f.home + "/CONFIG.SL2");
     },
     {0}, "", [](const BbsFixture& f, const std::string&) {
       EXPECT_TRUE(test::FileExists(f.door + "/TELMOR300.LOG"));
       EXPECT_GE(test::FileSize(f.home + "/DATA/NODES.SL2"), 302 * 128);
     }},
};

// Test names and failure messages show a case by its name.
void PrintTo(const DoorCase& c, std::ostream* os) { *os << c.name; }

class DoorOnDamagedFiles : public ::testing::TestWithParam<DoorCase> {};

TEST_P(DoorOnDamagedFiles, EndsWithItsExitCodeAndAClearLine) {
  const DoorCase& c = GetParam();
  BbsFixture f;
  layout(f);
  c.damage(f);
  test::PtyProgram door(test::BinPath("telmor"), {c.option}, f.door, f.Env());
  ASSERT_TRUE(door.Start());
  const int code = door.Wait(kDoorTimeoutMs);
  const std::string screen = door.PlainOutput();
  EXPECT_NE(code, -1) << "the door did not end within its time-out\n" << screen;
  EXPECT_TRUE(c.codes.count(code)) << "exit code " << code << "\n" << screen;
  EXPECT_EQ(screen.find("Sanitizer"), std::string::npos) << screen;
  if (*c.screen) {
    EXPECT_NE(screen.find(c.screen), std::string::npos) << screen;
  }
  if (code == 2) {
    EXPECT_NE(screen.find(" Error "), std::string::npos) << screen;
  }
  if (c.after) c.after(f, screen);
}

INSTANTIATE_TEST_SUITE_P(Hardening, DoorOnDamagedFiles, ::testing::ValuesIn(kDoorCases),
                         [](const ::testing::TestParamInfo<DoorCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace telmor
