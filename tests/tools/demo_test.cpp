// telmor-sysop demo: the sample BBS read back through the host layer, its
// bases checked, and the door started on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "export/new_files.h"
#include "host/area_list.h"
#include "host/door_config.h"
#include "host/host_context.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/string_numbers.h"
#include "host/system_config.h"
#include "host/system_strings.h"
#include "host/tree_index.h"
#include "host/users.h"
#include "platform/dos_path.h"
#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::ScratchDir;

const std::string kCaller = "DEMO CALLER";
// The sample is dated from the clock: a few days into a new year, so that
// its older files lie in the year before.
const std::string kClock = "2027-01-03T10:00:00";
// Year, month and day, as the first test compares them with the configuration: 27 December 2026,
// seven days before kClock. Files are sorted into old and new against this date.
const DateBytes kPreviousCall = {26, 12, 27};
const char* kBases[] = {"GENERAL", "TECH", "SALES", "GAMES", "SYSOPS", "MAIL"};

// Runs telmor-sysop with the clock held at kClock, so the dates it writes do not depend on the day
// the tests run. The empty directory leaves the program in the test's own.
test::ProgramResult sysop(std::vector<std::string> args) {
  return test::RunProgram(test::BinPath("telmor-sysop"), args, "", {{"TELMOR_CLOCK", kClock}});
}

// A fresh sample for one test. Members are initialised in the order written, and root, home and
// door are each built from one above, so that order must stay. scratch, being first, is destroyed
// last and takes the whole sample with it. The constructor only keeps the result; each test checks
// made.code before going on.
struct Demo {
  ScratchDir scratch;
  std::string root = scratch / "sample";
  std::string home = root + "/BBS";
  std::string door = root + "/DOOR";
  test::ProgramResult made;

  Demo() { made = sysop({"demo", root}); }
};

// The sample's configuration loaded as the door loads it, from the BBS
// home; everything is closed and the directory put back afterwards.
class Loaded {
 public:
  // back_ is set before the body changes directory. The configuration is loaded only if chdir
  // succeeded, and a test must see ok as true before it uses host.
  explicit Loaded(const std::string& home) : back_(CurrentDirectory()) {
    ok = chdir(home.c_str()) == 0 && host.LoadSystemConfig().Ok();
  }
  // The body runs before any member is destroyed, so the directory is put back first; then base
  // goes before host, the reverse of their declaration.
  ~Loaded() {
    EXPECT_EQ(chdir(back_.c_str()), 0);
  }
  const SystemConfig& Config() const { return host.Config(); }

  bool ok = false;
  HostContext host;  // its files close with it
  AreaList list;
  MessageBase base;  // its files close with it too

 private:
  std::string back_;
};

// Refuses control characters, those below 32, and lets bytes of 128 and above pass. The loop
// variable must be unsigned: as a signed char, E1h would be -31 and be refused. An empty text
// passes.
bool printable(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 32) return false;
  }
  return true;
}

// Reads the message twice: once as a whole into lines, and once as the raw first block, whose text
// piece is returned so that the caller can see from its first byte whether the text is stored
// packed.
std::string text_of(MessageBase& base, const MessageHeader& h, LineList& lines) {
  Must(ReadMessageText(base, h.first_block, lines, true));
  Bytes block(kTextBlockSize, 0);
  Must(ReadRecord(base.text_file, h.first_block, block.data()));
  return DecodeTextBlock(block).piece;
}

TEST(Demo, PrintsWhatToSetAndWritesTheHostAndDoorFiles) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  EXPECT_NE(d.made.out.find("SLBBS=" + d.home + "\n"), std::string::npos) << d.made.out;
  EXPECT_NE(d.made.out.find(d.door), std::string::npos);
  // The command by the program's real path: the build's bin/ is seldom on PATH.
  EXPECT_NE(d.made.out.find("start the door: " + test::BinPath("telmor-sysop") + " run -b " + d.home +
                            " -d " + d.door),
            std::string::npos)
      << d.made.out;

  Loaded l(d.home);
  ASSERT_TRUE(l.ok);
  const SystemConfig& c = l.host.Config();
  EXPECT_GE(c.I16(cfg::kVersion), 200);
  EXPECT_EQ(c.NodeNumber, 1);
  EXPECT_EQ(c.node_count, 2);
  EXPECT_TRUE(l.Config().MultiNode);
  EXPECT_TRUE(c.AnsiColor());
  EXPECT_FALSE(c.RemoteCaller());
  EXPECT_EQ(c.Byte(cfg::kPreviousCallDate), kPreviousCall.year);
  EXPECT_EQ(c.Byte(cfg::kPreviousCallDate + 1), kPreviousCall.month);
  EXPECT_EQ(c.Byte(cfg::kPreviousCallDate + 2), kPreviousCall.day);
  // Directory texts as a DOS sysop writes them, relative to the home.
  for (size_t off : {cfg::kStringsDir1, cfg::kStringsDir2, cfg::kDataDir}) {
    const std::string t = c.Text(off, cfg::kDirWidth);
    EXPECT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\\') << t;
    EXPECT_EQ(t.find('/'), std::string::npos) << t;
    EXPECT_FALSE(IsAbsoluteDosPath(t)) << t;
  }
  // Two nodes but three records: the file holds one more than the node count.
  EXPECT_EQ(std::filesystem::file_size(l.Config().HostPath(c.DataDirectory() + "NODES.SL2")),
            3 * kNodeRecordSize);

  ASSERT_TRUE(l.host.Users().OpenUserFile(l.Config()));
  UserRecord caller;
  Must(l.host.Users().ReadUser(caller, c.CurrentUserRecord()));
  EXPECT_EQ(caller.Name(), kCaller);
  UserRecord sysop_user;
  ASSERT_NE(Must(l.host.Users().FindUserByName("SYSOP", sysop_user)), 0);
  EXPECT_GE(sysop_user.MessageLevel(), kOverrideLevel);
  int users = 0;
  Must(TreeWalk(l.host.Users().Shared(), [&](int32_t, const Bytes&) { return ++users, true; }));
  EXPECT_GE(users, 5);

  // Every prompt the door takes from the host, and menu items that the
  // first letter picks apart, leaving on Q.
  ASSERT_TRUE(l.host.Strings().LoadSystemStrings(l.Config()));
  for (int n : sys_string::kDoorStrings)
    EXPECT_FALSE(l.host.Strings().GetSystemString(n).empty()) << n;
  auto first_letter = [&](int n) { return l.host.Strings().GetSystemString(n).front(); };
  EXPECT_EQ(first_letter(sys_string::kQuitItem), 'Q');
  // A set drops duplicates, so four elements remain only if C and the first letters of the three
  // items all differ; one shared letter would leave three.
  std::set<char> letters = {'C', first_letter(sys_string::kDownloadItem),
                            first_letter(sys_string::kUploadItem), first_letter(sys_string::kQuitItem)};
  EXPECT_EQ(letters.size(), 4u);
  // The transfer questions are answered No, Yes or Quit: whether to hang up
  // afterwards. The hang-up notice counts as the countdown does, 7 to 1.
  for (int n : {sys_string::kStartDownload, sys_string::kStartUpload})
    EXPECT_EQ(l.host.Strings().GetSystemString(n).rfind("Hang up ", 0), 0u) << n;
  EXPECT_NE(l.host.Strings().GetSystemString(sys_string::kHangUpNotice).find(" 7 seconds"),
            std::string::npos);

  const std::string cfg_raw = test::ReadFile(d.door + "/TELMOR.CFG");
  ASSERT_EQ(cfg_raw.size(), kDoorConfigSize);
  const DoorConfig dc = ParseDoorConfig(Bytes(cfg_raw.begin(), cfg_raw.end()));
  EXPECT_EQ(dc.BbsId, "DEMO");
  EXPECT_FALSE(dc.SysopName.empty());
  EXPECT_FALSE(dc.BbsPhone.empty());
  EXPECT_FALSE(dc.BbsLocation.empty());
  for (size_t k = 1; k <= 5; ++k) {
    EXPECT_GT(dc.PacketLimits[k].per_subboard, 0) << k;
    EXPECT_GE(dc.PacketLimits[k].per_packet, dc.PacketLimits[k].per_subboard) << k;
  }
  // The download and upload directories lie beside the door directory.
  namespace fs = std::filesystem;
  // canonical resolves .. and symbolic links, so two spellings of one directory compare equal. It
  // throws for a path that does not exist, so this also shows that the directory was made.
  EXPECT_EQ(fs::canonical(ResolveDosPath(dc.DownloadDirectory, d.door)),
            fs::canonical(d.root + "/DOWNLOAD"));
  EXPECT_EQ(fs::canonical(ResolveDosPath(dc.UploadDirectory, d.door)),
            fs::canonical(d.root + "/UPLOAD"));

  const std::string usr = test::ReadFile(d.door + "/TELMOR.USR");
  ASSERT_EQ(usr.size(), kUserSettingsSize);  // the defaults record alone
  const UserSettings defaults = ParseUserSettings(Bytes(usr.begin(), usr.end()));
  EXPECT_EQ(defaults.PacketType, 'Q');
  EXPECT_EQ(defaults.NewFilesList, 1);
  EXPECT_GE(defaults.PacketCounter, 1);
}

TEST(Demo, RefusesADirectoryHoldingASampleUnlessForced) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  // A caller's own settings record, as a run of the door would append it.
  const std::string usr = d.door + "/TELMOR.USR";
  // Now two records long, so a sample written anew can be told from one left alone: the refused
  // run must leave these bytes unchanged, and the forced one must bring the file back to one
  // record.
  test::WriteFile(usr, test::ReadFile(usr) + std::string(kUserSettingsSize, 'x'));
  const std::string before = test::ReadFile(usr);

  test::ProgramResult again = sysop({"demo", d.root});
  EXPECT_NE(again.code, 0);
  EXPECT_NE(again.out.find("--force"), std::string::npos) << again.out;
  EXPECT_EQ(test::ReadFile(usr), before);

  test::ProgramResult forced = sysop({"demo", "--force", d.root});
  EXPECT_EQ(forced.code, 0) << forced.out;
  EXPECT_EQ(test::ReadFile(usr).size(), kUserSettingsSize);

  EXPECT_NE(sysop({"demo"}).code, 0);
  test::WriteFile(d.scratch / "plain", "x");
  EXPECT_NE(sysop({"demo", d.scratch / "plain"}).code, 0);
}

TEST(Demo, SubboardsHoldThreadsLongAndPackedTextsAndTheCallersPlace) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  Loaded l(d.home);
  ASSERT_TRUE(l.ok);
  Must(LoadSubboardList(l.list, l.Config()));
  std::set<std::string> names;
  for (const SubboardEntry& s : l.list.subboards) names.insert(s.name);
  for (const char* b : kBases) EXPECT_TRUE(names.count(b)) << b;

  int joined = 0, not_joined = 0, packed = 0, plain = 0, threads = 0;
  int long_texts = 0, beyond_nominal = 0;
  int new_for_caller = 0, new_to_caller = 0;
  for (const char* name : kBases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Must(OpenMessageBase(l.base, l.Config(), l.list, name, kAllBaseFiles)));
    const BaseHeader bh = l.base.header;
    // Follows the posting links from the lowest message until Next gives 0. The messages met must
    // equal the header's message_count and the last number its highest, so a broken link or a
    // wrong count shows here.
    MessageChain walk(l.base, ChainLink::kPosting, bh.lowest);
    MessageHeader h;
    int count = 0;
    int32_t last = 0;
    std::vector<MessageHeader> headers;
    while (Must(walk.Next(h)) != 0) {
      ++count;
      last = h.number;
      EXPECT_TRUE(printable(h.from) && printable(h.to) && printable(h.subject));
      headers.push_back(h);
    }
    EXPECT_GT(count, 0);
    EXPECT_EQ(count, bh.message_count);
    EXPECT_EQ(last, bh.highest);

    for (const MessageHeader& m : headers) {
      LineList lines;
      const std::string piece = text_of(l.base, m, lines);
      ASSERT_FALSE(lines.lines.empty());
      for (const std::string& line : lines.lines) EXPECT_TRUE(printable(line)) << line;
      // A first byte of 2 to 6 marks a packed text. Text that opens with a letter such as H (72)
      // lies outside that range, and an empty piece counts as plain. The mark must agree with the
      // pack setting of the base for each message.
      const bool stored_packed = !piece.empty() && piece[0] >= 2 && piece[0] <= 6;
      EXPECT_EQ(stored_packed, bh.pack != 0) << m.subject;
      (stored_packed ? packed : plain) += 1;
      if (lines.Count() >= 300) ++long_texts;
      if (lines.Count() > kNominalLineCount) ++beyond_nominal;
      // A reply_to of 0 means no parent. Otherwise the parent must be found by its number, count
      // at least one reply and belong to the same thread. threads therefore counts replies, not
      // separate threads.
      if (m.reply_to != 0) {
        MessageHeader parent;
        ASSERT_NE(Must(ReadHeaderByNumber(l.base, parent, HeaderIndex::kIdentity, m.reply_to, 0)), 0);
        EXPECT_GT(parent.reply_count, 0);
        EXPECT_EQ(parent.thread_first, m.thread_first);
        ++threads;
      }
    }

    // The counts below are about subboards the caller has joined or not, so MAIL is left out; its
    // member record is checked in the next test.
    if (std::string(name) == "MAIL") continue;
    MemberRecord me;
    if (Must(FindMember(l.base, kCaller, me)) == 0) {
      ++not_joined;
      continue;
    }
    ++joined;
    for (const MessageHeader& m : headers) {
      if (m.number <= me.LastRead()) continue;
      ++new_for_caller;
      if (m.to == kCaller) ++new_to_caller;
    }
  }
  // Five bases are counted once MAIL is left out, so three or four are joined and one or two are
  // not.
  EXPECT_GE(joined, 3);
  EXPECT_GE(not_joined, 1);
  EXPECT_GT(packed, 0);
  EXPECT_GT(plain, 0);
  EXPECT_GE(long_texts, 2);
  EXPECT_GE(beyond_nominal, 1);
  EXPECT_GE(threads, 5);
  EXPECT_GT(new_for_caller, 0);
  EXPECT_GT(new_to_caller, 0);

  // Where the pointer leaves part of a subboard read and part new.
  ASSERT_TRUE(Must(OpenMessageBase(l.base, l.Config(), l.list, "GENERAL", kAllBaseFiles)));
  MemberRecord me;
  ASSERT_NE(Must(FindMember(l.base, kCaller, me)), 0);
  EXPECT_GT(me.LastRead(), l.base.header.lowest);
  EXPECT_LT(me.LastRead(), l.base.header.highest);
}

TEST(Demo, MailChainOfTheCallerHoldsReadAndUnreadMail) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  Loaded l(d.home);
  ASSERT_TRUE(l.ok);
  Must(LoadSubboardList(l.list, l.Config()));
  ASSERT_TRUE(Must(OpenMessageBase(l.base, l.Config(), l.list, "MAIL", kAllBaseFiles)));
  MemberRecord me;
  ASSERT_NE(Must(FindMember(l.base, kCaller, me)), 0);
  ASSERT_GT(me.FirstMail(), 0);
  // Starts at the first mail number in the caller's member record and follows the mail links
  // instead of the posting order. Each message met must be addressed to the caller, and the last
  // must be the one the record names as LastMail.
  MessageChain chain(l.base, ChainLink::kMail, me.FirstMail());
  MessageHeader h;
  int mails = 0, unread = 0, replies = 0;
  int32_t last = 0;
  while (Must(chain.Next(h)) != 0) {
    ++mails;
    last = h.number;
    EXPECT_EQ(h.to, kCaller);
    if (h.read_count == 0) ++unread;
    if (h.reply_to != 0) ++replies;
  }
  EXPECT_EQ(last, me.LastMail());
  EXPECT_GE(mails, 3);
  EXPECT_GT(unread, 0);
  EXPECT_LT(unread, mails);
  EXPECT_GT(replies, 0);
}

TEST(Demo, FileDirectoriesHoldFilesFromBeforeAndSinceThePreviousCall) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  Loaded l(d.home);
  ASSERT_TRUE(l.ok);
  Must(LoadDirectoryList(l.list, l.Config()));
  ASSERT_EQ(l.list.directories.size(), 2u);
  std::set<std::string> new_files, old_files;
  for (const DirectoryEntry& dir : l.list.directories) {
    SCOPED_TRACE(dir.name);
    SharedFile f;
    const std::string assigned = dir.data_path + dir.name + ".SL2";
    AssignShared(f, assigned, l.Config().HostPath(assigned));
    ASSERT_TRUE(Must(OpenShared(f)));
    Bytes hb(kDirectoryHeaderSize, 0);
    Must(ReadAt(f, hb.data(), kDirectoryHeaderOffset, kDirectoryHeaderSize));
    const DirectoryHeader h = DecodeDirectoryHeader(hb);
    EXPECT_FALSE(h.title.empty());
    int fresh = 0, stale = 0, walked = 0;
    Bytes rec(f.record_size, 0);
    int32_t older_date_days = 0x7FFFFFFF;
    // Ends at a link of 0. The bound on walked stops a chain that runs in a circle: with 10
    // records the loop ends after 11 steps at most.
    for (int32_t n = h.newest; n != 0 && walked <= Must(RecordCount(f)); ++walked) {
      Must(ReadRecord(f, n, rec.data()));
      const FileEntry e = DecodeFileEntry(rec);
      ASSERT_NE(e.status, 0xFF);
      // Newest first: each entry is no newer than the one before.
      EXPECT_LE(DayNumber(e.date), older_date_days) << e.name;
      older_date_days = DayNumber(e.date);
      // A file dated on the day of the previous call counts as new: 26-12-27 is new, 26-12-26 is
      // old.
      const bool is_new = CompareDates(e.date, kPreviousCall) >= 0;
      ((is_new ? new_files : old_files)).insert(e.name);
      (is_new ? fresh : stale) += 1;
      n = e.older;
    }
    EXPECT_EQ(walked, Must(ReadTreeHeader(f)).count);
    EXPECT_GT(fresh, 0);
    EXPECT_GT(stale, 0);
    CloseShared(f);
  }

  // The door's new-files list takes exactly the files since the call.
  ScratchDir work;
  ASSERT_TRUE(l.host.Users().OpenUserFile(l.Config()));
  UserRecord caller;
  Must(l.host.Users().ReadUser(caller, l.host.Config().CurrentUserRecord()));
  const std::string back = CurrentDirectory();
  // WriteNewFilesList is given no output directory and the list is read back from work, so the
  // process must stand there while it writes. Must reports a failure without leaving the test, so
  // the way back is reached even then.
  ASSERT_EQ(chdir(work.Path().c_str()), 0);
  uint16_t count = 0;
  Must(WriteNewFilesList(l.Config(), caller, count));
  ASSERT_EQ(chdir(back.c_str()), 0);
  // The set keeps each name once over both directories, so this holds only while no new file has
  // the same name in both.
  EXPECT_EQ(count, new_files.size());
  const std::string list = test::ReadFile(work / "NEWFILES.DAT");
  // The blanks around a new name keep A.ZIP from being found inside DATA.ZIP. An old name is
  // searched without them, so it may not occur even as part of another word.
  for (const std::string& n : new_files) EXPECT_NE(list.find(" " + n + " "), std::string::npos) << n;
  for (const std::string& n : old_files) EXPECT_EQ(list.find(n), std::string::npos) << n;
}

TEST(Demo, EveryMessageBaseChecksSound) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  // check is given the path of the base without an extension, and its report is shown beside the
  // base name when the exit code is not 0.
  for (const char* b : kBases) {
    test::ProgramResult r = sysop({"check", d.home + "/MSGS/" + b});
    EXPECT_EQ(r.code, 0) << b << ":\n" << r.out;
  }
}

TEST(Demo, TheDoorOpensForTheDemoCallerAndLeavesOnQ) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  test::PtyProgram door(test::BinPath("telmor"), {}, d.door,
                        {{"SLBBS", d.home}, {"SLBBS_RESIDENT", "1"}, {"LANG", "C"},
                         {"TELMOR_CLOCK", kClock}});
  ASSERT_TRUE(door.Start());
  EXPECT_TRUE(door.WaitFor("Welcome to TELMOR")) << door.PlainOutput();
  EXPECT_TRUE(door.WaitFor("Quit")) << door.PlainOutput();
  door.Send("q");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_TRUE(door.ModesRestored());
  // Read only after Wait, when the door has ended and its last lines are in the file.
  const std::string log = test::ReadFile(d.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("User : " + kCaller), std::string::npos) << log;
  EXPECT_NE(log.find("Finished"), std::string::npos) << log;
}

// `run` starts the door as the resident host would. A hang-up of the line
// reaches the door through it, and it ends only with the door, with the
// door's exit code, once the door has finished its log.
TEST(Demo, RunHandsAHangUpToTheDoorAndEndsWithItsExitCode) {
  Demo d;
  ASSERT_EQ(d.made.code, 0) << d.made.out;
  // The test above sets SLBBS and SLBBS_RESIDENT for a door started directly; here neither is
  // passed, and run learns the home and the door directory from its options.
  test::PtyProgram run(test::BinPath("telmor-sysop"), {"run", "-b", d.home, "-d", d.door}, d.root,
                       {{"LANG", "C"}, {"TELMOR_CLOCK", kClock}});
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.WaitFor("Quit")) << run.PlainOutput();
  run.HangUp();
  EXPECT_EQ(run.Wait(), 0);
  const std::string log = test::ReadFile(d.door + "/TELMOR1.LOG");
  EXPECT_NE(log.find("Finished"), std::string::npos) << log;
}

}  // namespace
}  // namespace telmor
