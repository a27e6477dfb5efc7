// Downloads and uploads of a caller at the node's own keyboard: the packet
// goes to the download directory, the reply comes from the upload
// directory, and no transfer takes place.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "host/message_base.h"
#include "host/message_text.h"
#include "platform/dates.h"
#include "support/base_reading.h"
#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"
#include "support/run_program.h"
#include "support/status_support.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;
using test::LastReadOf;
using test::WithBase;

// What one run left behind. The code stays -1 when the program could not be started, so a test
// that expects 0 fails instead of passing on an empty result.
struct Outcome {
  int code = -1;
  std::string screen, log;
};

// Runs the door once with a single option, on a pseudo-terminal and started in the door's
// directory. Each call is a new process, so whatever one call passes on to the next has to be on
// disk.
Outcome door(BbsFixture& f, const std::string& option, std::map<std::string, std::string> env = {}) {
  std::map<std::string, std::string> e = f.Env();
  // Assignment replaces an entry the fixture already has, so a test can give its own SLBBS; an
  // insert would keep the fixture's value.
  for (auto& [k, v] : env) e[k] = v;
  test::PtyProgram p(test::BinPath("telmor"), {option}, f.door, e);
  Outcome o;
  if (!p.Start()) return o;
  // The wait for the end comes before the reads: the screen and the log are complete only once the
  // program is gone.
  o.code = p.Wait(60000);
  o.screen = p.PlainOutput();
  o.log = test::ReadFile(f.door + "/TELMOR1.LOG");
  return o;
}

// The caller's settings are the second record of TELMOR.USR. A file of one record holds none for
// him, and default settings come back. Tests that expect nothing to have moved compare the file's
// size with kUserSettingsSize for the same reason.
UserSettings caller_settings(const BbsFixture& f) {
  std::string raw = test::ReadFile(f.door + "/TELMOR.USR");
  if (raw.size() < 2 * kUserSettingsSize) return {};
  return ParseUserSettings(Bytes(raw.begin() + kUserSettingsSize, raw.begin() + 2 * kUserSettingsSize));
}

std::string zip_listing(const std::string& archive) {
  return test::RunProgram("/usr/bin/unzip", {"-Z1", archive}).out;
}

// An archive written member by member with libzip, names as given.
bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, data] : members) {
    // With the last argument 0 libzip neither copies nor frees the data. It reads the buffers only
    // in zip_close, so `members` has to stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW) < 0) {
      // zip_file_add takes the source over only when it succeeds, so after a failure it is still
      // ours to free; freeing a null source does nothing. zip_discard then drops the archive
      // without writing it.
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
  }
  // The file is written here and not by the adds, so a full disk or a bad path may show up only in
  // this result.
  return zip_close(z) == 0;
}

// The number of messages in a subboard, read back through the host layer.
int32_t message_count(const BbsFixture& f, const std::string& board) {
  // No subboard has this count, so a lambda that never ran cannot be taken for an empty subboard.
  int32_t n = -1;
  WithBase(f, board, [&](MessageBase& base) { n = base.header.message_count; });
  return n;
}

// Five messages with the pointer at 2 leave three to export. Afterwards the pointer stands at 5
// and the counter, which named the archive MYBBS1, at 2.
TEST(LocalTransfer, DownloadWritesThePacketAndMovesPointersAndCounter) {
  BbsFixture f;
  f.AddBoard("GENERAL", 5, 2);
  f.AddBoard("MAIL", 0);
  f.Write();
  Outcome o = door(f, "--download");
  EXPECT_EQ(o.code, 0) << o.screen;
  const std::string archive = f.root / "DL/MYBBS1.QWK";
  ASSERT_TRUE(test::FileExists(archive)) << o.screen;
  std::string names = zip_listing(archive);
  for (const char* member : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID"})
    EXPECT_NE(names.find(member), std::string::npos) << member << " in " << names;
  EXPECT_EQ(names.find("LASTREAD.TLM"), std::string::npos) << names;
  // A local caller waits for the packing, not for a line: the normal level.
  EXPECT_NE(test::RunProgram("/usr/bin/unzip", {"-v", archive}).out.find("Defl:N"), std::string::npos);
  EXPECT_NE(o.screen.find("Archiving  "), std::string::npos);
  EXPECT_NE(o.screen.find("Updating Last Read Pointers..."), std::string::npos);
  EXPECT_EQ(o.screen.find("Receive your packet now?"), std::string::npos);  // a local caller is not asked
  EXPECT_EQ(caller_settings(f).PacketCounter, 2);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 5);
  EXPECT_FALSE(fs::exists(f.door + "/TELMOR1.@@@"));
  // The line is matched together with its time, which works only while the door's clock is pinned
  // to 21:05:03 for the test.
  EXPECT_NE(o.log.find("  21:05:03  Download\r\n"), std::string::npos);
}

TEST(LocalTransfer, AnUnattendedRunIntoAPipeWritesPlainText) {
  BbsFixture f;
  // ANSI is switched on, so the missing escape sequences below come from the output being no
  // terminal and not from the caller's setting.
  f.config.ansi = true;
  f.AddBoard("GENERAL", 5, 2);
  f.Write();
  const test::ProgramResult r = test::RunProgram(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(test::FileExists(f.root / "DL/MYBBS1.QWK")) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\f'), std::string::npos) << r.out;
  // Lines end in a bare line feed here; the next check relies on that when it matches a whole line
  // from one "\n" to the other.
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nScanning GENERAL" + std::string(10, ' ') + "3 Message(s) Exported\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  // On a terminal the same caller still gets his colours.
  test::PtyProgram p(test::BinPath("telmor"), {"--download"}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Wait(60000), 0);
  EXPECT_NE(p.Output().find("\x1b["), std::string::npos) << p.Output();
}

// Directories of TELMOR.CFG that name the root of a drive ("" and "\" are
// the same once the separator is added) lie on the drive of the BBS home.
TEST(LocalTransfer, DirectoriesAtADrivesRootLieOnTheBbsHomesDrive) {
  struct Case {
    std::string name;
    std::string directory;
    bool map_drive;      // SLBBS_DRIVE_C holds the BBS home
    bool home_as_drive;  // SLBBS written the DOS way, "C:\BBS"
    std::string lands;   // under the drive's root; "" = refused
  };
  const std::vector<Case> cases = {
      {"empty, the home on a mapped drive", "", true, false, "MYBBS1.QWK"},
      {"empty, SLBBS naming the drive", "", true, true, "MYBBS1.QWK"},
      {"a backslash alone", "\\", true, false, "MYBBS1.QWK"},
      {"a directory from the root", "\\PACKETS\\", true, false, "PACKETS/MYBBS1.QWK"},
      {"empty, the home on no mapped drive", "", false, false, ""},
      {"from the root, the home on no mapped drive", "\\PACKETS", false, false, ""},
      {"a drive that is not mapped", "D:\\PACKETS\\", true, false, ""},
  };
  for (const Case& c : cases) {
    BbsFixture f;
    f.AddBoard("GENERAL", 3, 0);
    f.door_config.DownloadDirectory = c.directory;
    f.Write();
    fs::create_directories(f.root / "PACKETS");
    // Left empty, the door gets just the fixture's environment, which is how the cases without a
    // mapped drive are made.
    std::map<std::string, std::string> env;
    if (c.map_drive) env["SLBBS_DRIVE_C"] = f.root.Path();
    // C:\BBS can be found only through the mapping set just above, so a case with home_as_drive
    // needs map_drive as well.
    if (c.home_as_drive) env["SLBBS"] = "C:\\BBS";
    Outcome o = door(f, "--download", env);
    // A refused download still ends with exit code 0; only the screen and the log tell the two
    // outcomes apart.
    EXPECT_EQ(o.code, 0) << c.name;
    if (!c.lands.empty()) {
      EXPECT_TRUE(test::FileExists(f.root / c.lands)) << c.name << ":\n" << o.screen;
      EXPECT_EQ(caller_settings(f).PacketCounter, 2) << c.name;
    } else {
      // The message shows the directory with its separator added, so an empty one appears as a
      // lone backslash. The closing quote is left out of the match because "\PACKETS" may be shown
      // with a further backslash.
      EXPECT_NE(o.screen.find("Download refused: \"" + (c.directory.empty() ? "\\" : c.directory)),
                std::string::npos)
          << c.name << ":\n" << o.screen;
      EXPECT_NE(o.log.find("! 21:05:03  Download refused: "), std::string::npos) << c.name << o.log;
      // The refusal has to come before the export starts, so that neither the counter nor a
      // pointer has moved by then.
      EXPECT_EQ(o.screen.find("Please Wait While Exporting"), std::string::npos) << c.name;
      EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR").size(), kUserSettingsSize) << c.name;
      EXPECT_EQ(LastReadOf(f, "GENERAL"), 0) << c.name;
    }
    // Never anywhere else: not at this machine's root, not beside the drive's.
    EXPECT_FALSE(fs::exists("/MYBBS1.QWK")) << c.name;
    EXPECT_FALSE(fs::exists("/PACKETS/MYBBS1.QWK")) << c.name;
    // Checks the places under the drive's root that the case does not name. With lands
    // "PACKETS/MYBBS1.QWK" that is only the root itself; with an empty lands it is both.
    for (const char* other : {"MYBBS1.QWK", "PACKETS/MYBBS1.QWK"}) {
      if (c.lands != other) {
        EXPECT_FALSE(fs::exists(f.root / other)) << c.name << " " << other;
      }
    }
    // The fixture's usual download directory stays empty too: a refusal does not fall back to it.
    EXPECT_TRUE(fs::is_empty(f.root / "DL")) << c.name;
  }
}

// The drive's mapping may be written relative to the directory the door
// starts in (or `telmor-sysop run` is started in): it stays that directory
// while the run moves into its work directory and out again.
TEST(LocalTransfer, AnEmptyUploadDirectoryIsTheBbsHomesDriveRoot) {
  struct Case {
    const char* name;
    const char* mapping;  // "*": the absolute root; nullptr: unmapped
    bool through_run;     // started by `telmor-sysop run` in the root
  } cases[] = {
      {"absolute", "*", false},
      {"relative to the door's directory", "..", false},
      {"relative to where run started", ".", true},
      {"unmapped", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool mapped = c.mapping != nullptr;
    BbsFixture f;
    f.AddBoard("GENERAL", 1, 0);
    f.door_config.UploadDirectory = "";
    f.Write();
    // Conference numbers follow the order of the AddBoard calls, so 1 is GENERAL.
    test::QwkReply r;
    r.conference = 1;
    r.subject = "From the root";
    r.lines = {"Taken from the root of the BBS home's drive."};
    ASSERT_TRUE(write_zip(f.root / "MYBBS.REP", {{"MYBBS.MSG", test::QwkReplyFile("MYBBS", {r})}}));
    std::map<std::string, std::string> env;
    // The absolute path exists only once the fixture has made its scratch directory, so the table
    // holds "*" in its place.
    if (mapped) env["SLBBS_DRIVE_C"] = std::string(c.mapping) == "*" ? f.root.Path() : c.mapping;
    Outcome o;
    if (c.through_run) {
      std::map<std::string, std::string> e = f.Env();
      for (auto& [k, v] : env) e[k] = v;
      // The run starts in the root while the door's directory is given by -d, so "." has to keep
      // meaning the root. Through door() the start is the door's directory, and there ".." is the
      // root. This branch does not fill o.log; the only case that reads the log goes through
      // door().
      test::PtyProgram p(test::BinPath("telmor-sysop"), {"run", "-b", f.home, "-d", f.door, "--", "--upload"},
                         f.root.Path(), e);
      ASSERT_TRUE(p.Start());
      o.code = p.Wait(60000);
      o.screen = p.PlainOutput();
    } else {
      o = door(f, "--upload", env);
    }
    EXPECT_EQ(o.code, 0);
    if (mapped) {
      EXPECT_FALSE(test::FileExists(f.root / "MYBBS.REP")) << o.screen;  // taken and erased
      // One message was there already and the reply makes two.
      EXPECT_EQ(message_count(f, "GENERAL"), 2) << o.screen;
    } else {
      EXPECT_NE(o.screen.find("Upload refused: \"\\\" is on the BBS home's drive"), std::string::npos)
          << o.screen;
      EXPECT_NE(o.log.find("! 21:05:03  Upload refused: "), std::string::npos) << o.log;
      // A refused upload leaves the reply packet where it is, so the caller does not lose his
      // replies.
      EXPECT_TRUE(test::FileExists(f.root / "MYBBS.REP"));
      EXPECT_EQ(message_count(f, "GENERAL"), 1);
    }
  }
}

TEST(LocalTransfer, CounterNinetyNineNamesTheArchiveAndWrapsToOne) {
  BbsFixture f;
  f.AddBoard("GENERAL", 3, 0);
  // The caller has no record of his own yet, so he starts from the defaults. 99 names this
  // archive, and the next number is 1, neither 100 nor 0.
  f.defaults.PacketCounter = 99;
  f.Write();
  Outcome o = door(f, "--download");
  EXPECT_TRUE(test::FileExists(f.root / "DL/MYBBS99.QWK")) << o.screen;
  EXPECT_EQ(caller_settings(f).PacketCounter, 1);
}

TEST(LocalTransfer, NothingNewMakesNoArchiveAndMovesNothing) {
  BbsFixture f;
  // The pointer already stands at the last of the three messages.
  f.AddBoard("GENERAL", 3, 3);
  f.Write();
  Outcome o = door(f, "--download");
  EXPECT_NE(o.screen.find("There is nothing new for you."), std::string::npos) << o.screen;
  EXPECT_TRUE(fs::is_empty(f.root / "DL"));
  // Still a single record: no settings were written for the caller, so the counter did not move
  // either.
  EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR").size(), kUserSettingsSize);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 3);
}

TEST(LocalTransfer, ATextPacketIsAZipWithTheTextFile) {
  BbsFixture f;
  f.AddBoard("GENERAL", 2, 0);
  f.defaults.PacketType = 'T';
  f.Write();
  Outcome o = door(f, "--download");
  const std::string archive = f.root / "DL/MYBBS1.ZIP";
  ASSERT_TRUE(test::FileExists(archive)) << o.screen;
  EXPECT_NE(zip_listing(archive).find("MESSAGES.TXT"), std::string::npos);
}

TEST(LocalTransfer, AFailingArchiverLeavesPointersAndCounter) {
  BbsFixture f;
  f.AddBoard("GENERAL", 3, 0);
  // The directory does not exist, so the run gets past the export and fails when the archive is
  // written. Pointers and counter may move only after that step, or these three messages would
  // never be offered again.
  f.door_config.DownloadDirectory = f.root / "NO/SUCH/DIR";
  f.Write();
  Outcome o = door(f, "--download");
  EXPECT_NE(o.screen.find("Error Zipping "), std::string::npos) << o.screen;
  EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR").size(), kUserSettingsSize);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 0);
}

TEST(LocalTransfer, UploadWithoutAReplyFileOrWithABadArchive) {
  // An archive that cannot be opened is kept, while one that opens but holds nothing usable for
  // this BBS is erased. For "missing" archive_kept is false simply because there is no file.
  struct Case {
    std::string name;
    std::function<void(const std::string& ul)> make;
    std::string says;
    bool archive_kept;
  } cases[] = {
      {"missing", [](const std::string&) {}, "No .REP File found!", false},
      {"not a zip", [](const std::string& ul) { test::WriteFile(ul + "/MYBBS.REP", "not an archive"); },
       "Error UnZipping ", true},
      {"no reply file inside",
       [](const std::string& ul) {
         test::WriteFile(ul + "/OTHER.TXT", "x");
         // -j stores the bare file name without its directories, so the archive's only member is
         // OTHER.TXT.
         test::RunProgram("/usr/bin/zip", {"-jq", ul + "/MYBBS.REP", ul + "/OTHER.TXT"});
         fs::remove(ul + "/OTHER.TXT");
       },
       "MYBBS.REP holds no MYBBS.MSG: nothing was posted", false},
      {"made for another BBS",
       [](const std::string& ul) {
         test::QwkReply r;
         r.conference = 1;
         // A failed ASSERT_TRUE returns from the lambda only. The test goes on and then fails at
         // the checks on the screen.
         ASSERT_TRUE(write_zip(ul + "/MYBBS.REP", {{"MYBBS.MSG", test::QwkReplyFile("OTHER", {r})}}));
       },
       "MYBBS.REP is a reply packet for OTHER, not for MYBBS: nothing was posted", false},
  };
  for (const auto& c : cases) {
    BbsFixture f;
    f.AddBoard("GENERAL", 1, 0);
    f.Write();
    c.make(f.root / "UL");
    Outcome o = door(f, "--upload");
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_NE(o.screen.find(c.says), std::string::npos) << c.name << ":\n" << o.screen;
    EXPECT_EQ(test::FileExists(f.root / "UL/MYBBS.REP"), c.archive_kept) << c.name;
    EXPECT_NE(o.log.find("  Upload\r\n"), std::string::npos) << c.name;
    // Only the two messages with this phrase are looked for in the log; for the other cases the
    // log has to show just that an upload was started.
    if (c.says.find("nothing was posted") != std::string::npos) {
      EXPECT_NE(o.log.find(c.says), std::string::npos) << c.name << ":\n" << o.log;
    }
    EXPECT_EQ(message_count(f, "GENERAL"), 1) << c.name;
    EXPECT_FALSE(fs::exists(f.door + "/TELMOR1.@@@")) << c.name;
  }
}

// The same reply packet uploaded twice: its replies are posted once, and
// the second upload says how many it skipped; a packet with one reply more
// posts only that one.
TEST(LocalTransfer, TheSamePacketUploadedTwiceIsPostedOnce) {
  BbsFixture f;
  f.AddBoard("GENERAL", 2, 0);
  f.Write();
  const std::string ul = f.root / "UL";
  std::vector<test::QwkReply> replies;
  for (const char* subject : {"First", "Second", "Third"}) {
    test::QwkReply r;
    r.conference = 1;
    r.subject = subject;
    r.lines = {std::string("About the ") + subject + " thing."};
    replies.push_back(r);
  }
  // The rows build on each other in one BBS and cannot be reordered. From 2 messages, three new
  // replies make 5, the same three leave 5, the fourth makes 6, and the first alone leaves 6.
  struct Upload {
    size_t replies;    // the first so many of the packet
    int32_t count_after;
    const char* says;  // "" when nothing is skipped
  } uploads[] = {
      {3, 5, ""},
      {3, 5, "3 replies were already posted and were skipped"},
      {4, 6, "3 replies were already posted and were skipped"},
      {1, 6, "1 reply was already posted and was skipped"},
  };
  // Only the subject differs from the first reply. Conference and text are the same, yet it has to
  // count as a new reply.
  test::QwkReply fourth = replies[0];
  fourth.subject = "Fourth";
  replies.push_back(fourth);
  for (const Upload& u : uploads) {
    SCOPED_TRACE(u.replies);
    const std::vector<test::QwkReply> packet(replies.begin(), replies.begin() + static_cast<long>(u.replies));
    ASSERT_TRUE(write_zip(ul + "/MYBBS.REP", {{"MYBBS.MSG", test::QwkReplyFile("MYBBS", packet)}}));
    Outcome o = door(f, "--upload");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(message_count(f, "GENERAL"), u.count_after) << o.screen;
    // The packet is erased even when every reply in it was skipped.
    EXPECT_FALSE(test::FileExists(ul + "/MYBBS.REP"));
    if (*u.says) {
      EXPECT_NE(o.screen.find(u.says), std::string::npos) << o.screen;
      EXPECT_NE(o.log.find(u.says), std::string::npos) << o.log;
    } else {
      EXPECT_EQ(o.screen.find("already posted"), std::string::npos) << o.screen;
    }
  }
  // What was posted has to be remembered on disk, since each upload above was a process of its
  // own.
  EXPECT_TRUE(test::FileExists(f.door + "/TELMOR.LDG"));
}

TEST(LocalTransfer, ALowerCaseReplyPacketIsFoundAndImported) {
  BbsFixture f;
  f.AddBoard("GENERAL", 2, 0);
  f.Write();
  test::QwkReply r;
  r.conference = 1;
  r.subject = "Lower case";
  r.date = "12-22-26";
  r.lines = {"Written by a reader that names its files in lower case."};
  const std::string ul = f.root / "UL";
  ASSERT_TRUE(write_zip(ul + "/mybbs.rep", {{"mybbs.msg", test::QwkReplyFile("MYBBS", {r})}}));
  Outcome o = door(f, "--upload");
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(test::FileExists(ul + "/mybbs.rep")) << o.screen;  // taken and erased
  WithBase(f, "GENERAL", [](MessageBase& base) {
    EXPECT_EQ(base.header.message_count, 3);
    MessageHeader h;
    // Zero would mean that no header was found. The highest number belongs to the reply just
    // posted, as nothing else was added.
    ASSERT_NE(Must(ReadHeaderByNumber(base, h, HeaderIndex::kNumber, base.header.highest, 0)), 0);
    EXPECT_EQ(h.subject, "Lower case");
    // The reply's date has a two-digit year, 26, which has to read back as 2026.
    EXPECT_EQ(YearFromByte(h.date[0]), 2026);
  });
}

// The caller's setting decides whether his QWK packet carries the
// extension; an upload takes the reader's kludge lines and TODOOR.EXT
// (named in lower case here) either way.
TEST(LocalTransfer, TheQwkExtensionFollowsTheCallersSettingAndComesBack) {
  for (uint8_t off : {0, 1}) {
    SCOPED_TRACE(off ? "setting off" : "setting on");
    BbsFixture f;
    f.AddBoard("GENERAL", 2, 0);
    f.AddBoard("CLUB", 1).header.join = 1;  // conference 2, not joined
    f.defaults.QwkExtensionsOff = off;
    f.Write();
    Outcome down = door(f, "--download");
    const std::string archive = f.root / "DL/MYBBS1.QWK";
    ASSERT_TRUE(test::FileExists(archive)) << down.screen;
    // Comparing the two truth values tests both directions: the member is there with the setting
    // on and absent with it off.
    EXPECT_EQ(zip_listing(archive).find("TOREADER.EXT") != std::string::npos, off == 0);

    const std::string subject = "A subject longer than a QWK header holds, cut at 40";
    test::QwkReply r;
    r.conference = 1;
    // The header carries just "A subject longer than a Q", so the longer subject found later can
    // only come from the kludge line in the text.
    r.subject = subject.substr(0, 25);
    r.lines = {"Subject: " + subject, "", "Sent with the extension."};
    const std::string ul = f.root / "UL";
    // The same packet posts to conference 1 and drops it. The reply has to arrive all the same,
    // and the checks below look for both effects.
    ASSERT_TRUE(write_zip(ul + "/MYBBS.REP", {{"MYBBS.MSG", test::QwkReplyFile("MYBBS", {r})},
                                              {"todoor.ext", "AREA 2 a\r\nAREA 1 D\r\n"}}));
    Outcome up = door(f, "--upload");
    EXPECT_EQ(up.code, 0) << up.screen;
    EXPECT_EQ(LastReadOf(f, "GENERAL"), -1);  // dropped
    EXPECT_EQ(LastReadOf(f, "CLUB"), 0);      // joined, every message new
    WithBase(f, "GENERAL", [&](MessageBase& base) {
      MessageHeader h;
      ASSERT_NE(Must(ReadHeaderByNumber(base, h, HeaderIndex::kNumber, base.header.highest, 0)), 0);
      // The base keeps 40 characters: "A subject longer than a QWK header holds", without the
      // comma and what follows.
      EXPECT_EQ(h.subject, subject.substr(0, 40));
      LineList lines;
      Must(ReadMessageText(base, h.first_block, lines, true));
      ASSERT_FALSE(lines.lines.empty());
      // The kludge line and the blank line after it are both gone from the stored text.
      EXPECT_EQ(lines.lines[0], "Sent with the extension.");
    });
  }
}

TEST(LocalTransfer, ASubboardWhosePathLacksItsBackslashIsExportedAndPostedTo) {
  BbsFixture f;
  // Without a separator put in between, the names of the base's files would run together with
  // "MSGS" and none would be found. The path has to be changed before Write lays the BBS out.
  f.AddBoard("GENERAL", 2, 0).area.data_path = "MSGS";
  f.Write();
  Outcome down = door(f, "--download");
  EXPECT_NE(down.screen.find("   2 Message(s) Exported"), std::string::npos) << down.screen;
  const std::string archive = f.root / "DL/MYBBS1.QWK";
  ASSERT_TRUE(test::FileExists(archive)) << down.screen;
  // A QWK index is named after its conference number, so this one shows that conference 1 was
  // really exported.
  EXPECT_NE(zip_listing(archive).find("001.NDX"), std::string::npos);
  EXPECT_EQ(LastReadOf(f, "GENERAL"), 2);

  test::QwkReply r;
  r.conference = 1;
  r.subject = "Found it";
  r.lines = {"Posted into a subboard whose path has no closing backslash."};
  const std::string ul = f.root / "UL";
  ASSERT_TRUE(write_zip(ul + "/MYBBS.REP", {{"MYBBS.MSG", test::QwkReplyFile("MYBBS", {r})}}));
  Outcome up = door(f, "--upload");
  EXPECT_NE(up.screen.find("GENERAL"), std::string::npos) << up.screen;
  EXPECT_EQ(message_count(f, "GENERAL"), 3);
}

TEST(LocalTransfer, HostileMembersNeverLandOutsideTheWorkDirectory) {
  BbsFixture f;
  f.AddBoard("GENERAL", 1, 0);
  f.Write();
  const std::string ul = f.root / "UL";
  const std::string reply = test::QwkReplyFile("MYBBS", {});
  // Three ways for a member's name to leave the directory it is unpacked in or to go below it: a
  // step upwards, an absolute path, and subdirectories around the expected reply file.
  ASSERT_TRUE(write_zip(ul + "/MYBBS.REP", {{"../ESCAPED.TXT", "x"},
                                             {f.root / "ABSOLUTE.TXT", "y"},
                                             {"a/b/MYBBS.MSG", reply}}));
  Outcome o = door(f, "--upload");
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(fs::exists(f.door + "/ESCAPED.TXT"));
  EXPECT_FALSE(fs::exists(f.root / "ESCAPED.TXT"));
  EXPECT_FALSE(fs::exists(f.root / "ABSOLUTE.TXT"));
  EXPECT_FALSE(fs::exists(f.door + "/TELMOR1.@@@"));
  // The door is expected to finish its run in the normal way and not to break off at such names.
  EXPECT_NE(o.log.find("Finished"), std::string::npos);
}

}  // namespace
}  // namespace telmor

namespace telmor {
namespace {

// What a local Download or Upload wrote is still on the screen a second
// later, and stays until a key: only then does the main menu clear it.
TEST(LocalTransfer, TheOutcomeStaysOnTheScreenUntilAKey) {
  const struct {
    const char* key;
    const char* outcome;
  } choices[] = {{"d", "Updating User Records..."}, {"u", "No .REP File found!"}};
  BbsFixture f;
  // With ANSI on, clearing the screen shows up as ESC [2J, which the checks below search for.
  f.config.ansi = true;
  f.AddBoard("GENERAL", 3, 0);
  f.Write();
  test::PtyProgram p(test::BinPath("telmor"), {}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("Your choice:")) << p.PlainOutput();
  for (const auto& c : choices) {
    SCOPED_TRACE(c.outcome);
    p.Send(c.key);
    ASSERT_TRUE(p.WaitFor(c.outcome, 30000)) << p.PlainOutput();
    ASSERT_TRUE(p.WaitFor("Press a key to go on.")) << p.PlainOutput();
    // Marks the end of the raw output so far, so that the menu's earlier clearing of the screen is
    // not counted.
    const size_t shown = p.Output().size();
    // This wait is meant to run out. It gives the door 1.5 seconds in which it could wrongly go
    // on, and collects what it writes meanwhile.
    EXPECT_FALSE(p.WaitFor("Your choice:", 1500));
    const std::string later = p.Output().substr(shown);
    EXPECT_EQ(later.find("\x1b[2J"), std::string::npos) << later;
    EXPECT_EQ(later.find('\f'), std::string::npos) << later;
    p.Send(" ");
    ASSERT_TRUE(p.WaitFor("Your choice:")) << p.PlainOutput();
    EXPECT_NE(p.Output().find("\x1b[2J", shown), std::string::npos);  // the menu clears it now
  }
  // Both choices ran in one session, and Esc at the menu has to end it with exit code 0.
  p.Send("\x1b");
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
}  // namespace telmor
