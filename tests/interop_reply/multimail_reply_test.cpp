// MultiMail, a real QWK reader, answers a packet made by the export engine:
// it writes a reply to a message of TECH and a new message in GENERAL and
// saves its reply packet; the reply file in it is imported and both land in
// their subboards, the reply threaded under its parent, and the bases stay
// sound by the sysop's check. Imported a second time, as a caller uploads a
// packet again, nothing of it is posted twice.
//
// MultiMail runs with a HOME and MMAIL of its own (a generated .mmailrc that
// keeps every directory inside the scratch folder), under a pseudo-terminal
// and GNU timeout. Its editor is a script that waits a second before writing
// (MultiMail drops a reply whose file did not change, and compares times
// to the second) and then counts its runs in a file, which tells the test
// when each reply has been written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "export/qwk_export.h"
#include "host/message_area_fixture.h"
#include "host/users.h"
#include "import/door_commands.h"
#include "import/reply_ledger.h"
#include "import/reply_reader.h"
#include "support/fake_channel.h"
#include "support/pty_program.h"
#include "support/run_program.h"
#include "writers/host_writers.h"
#include "support/status_support.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaller = "FIRST CALLER";
// A line of the caller's reply longer than any stored line.
constexpr const char* kLongLine =
    "This sentence runs well past the width of one stored line, so that the door has to wrap "
    "it somewhere between its words and lose none of them.";
constexpr const char* kMultiMail = "/usr/bin/mm";
constexpr const char* kTimeout = "/usr/bin/timeout";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first file in a directory whose name ends in `suffix`, in any case.
std::string find_file(const std::string& dir, const std::string& suffix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = lower(e.path().filename().string());
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return e.path().string();
  }
  return {};
}

class MultiMailReplyTest : public test::MessageAreaTest {
 protected:
  // The import's inputs as the upload gives them for this BBS.
  static ReplyImportInputs Inputs() {
    ReplyImportInputs in;
    in.version_text = "1.00.bO";
    in.bbs_id = "MYBBS";
    in.program_name = "TELMOR";
    in.packet_serial = "1";
    in.sysop_name = "JOHN DOE";
    in.strip_tear_lines = true;
    return in;
  }
  void SetUp() override {
    MessageAreaTest::SetUp();
    if (access(kMultiMail, X_OK) != 0 || access(kTimeout, X_OK) != 0)
      GTEST_SKIP() << "MultiMail (Debian package multimail) is not installed";
    SystemConfig& c = sys_;
    PutText(c.record, cfg::kSystemName, 57, "TEST BBS");
    PutI16(c.record, cfg::kVersion, 213);
    PutI32(c.record, cfg::kCurrentUserRecord, 2);
    PutText(caller_.raw, user::kName, user::kNameWidth, kCaller);
    PutI16(caller_.raw, user::kMessageLevel, 20);

    // GENERAL 1, TECH 2 and MAIL 3; the caller has joined GENERAL and TECH.
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GENERAL"), Area("TECH"), Area("MAIL")}).empty());
    WriteBase("GENERAL", {"Welcome aboard", "House rules"});
    WriteBase("TECH", {"Modems", "Tech talk", "Cables"});
    BaseWriter mail;
    ASSERT_TRUE(mail.Create(Stem("MAIL")));
    mail.Close();
    ASSERT_EQ(WriteUserFile(dir_ / "DATA/USER.SL2", {{"SYSOP", 255, 255, 0}, {kCaller, 20, 20, 0}}).size(), 2u);
    ASSERT_TRUE(user_file_.OpenUserFile(sys_));
  }
  void TearDown() override {
    user_file_.CloseUserFile();
    MessageAreaTest::TearDown();
  }

  void WriteBase(const std::string& name, const std::vector<std::string>& subjects) {
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem(name)));
    ASSERT_NE(w.AddMember(kCaller, 0), 0);
    for (const std::string& s : subjects) {
      MessageSpec m;
      m.subject = s;
      m.text = StoredText({"About " + s, "More to say."});
      ASSERT_NE(w.AddMessage(m), 0);
    }
  }

  // MYBBS.QWK made by the export engine in a work directory of its own.
  std::string BuildPacket(bool extensions = false) {
    const std::string work = scratch_ / "work";
    fs::create_directories(work);
    char buf[PATH_MAX];
    EXPECT_NE(getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(chdir(work.c_str()), 0);
    ExportInputs in;
    in.bbs_id = "MYBBS";
    in.packet_serial = "1";
    in.door_name = "TELMOR";
    in.door_version = "1.00.bO";
    in.sysop_name = "JOHN DOE";
    in.bbs_phone = "555-1234";
    in.bbs_location = "Springfield";
    in.per_subboard_limit = 100;
    in.packet_limit = 500;
    in.qwk_extensions = extensions;
    Must(LoadSubboardList(list_, sys_));
    uint16_t exported = 0;
    int32_t mail = 0;
    {
      test::FakeConsole quiet(false);
      EXPECT_EQ(Must(ExportQwk(sys_, in, caller_, exported, mail)), kExportDone);
    }
    EXPECT_EQ(exported, 5);
    EXPECT_EQ(chdir(buf), 0);
    fs::remove(fs::path(work) / "LASTREAD.TLM");
    const std::string packet = scratch_ / "MYBBS.QWK";
    std::vector<std::string> args = {"-jq", packet};
    for (const auto& e : fs::directory_iterator(work)) args.push_back(e.path().string());
    const test::ProgramResult zip = test::RunProgram("/usr/bin/zip", args);
    EXPECT_EQ(zip.code, 0) << zip.out;
    return packet;
  }

  // A .mmailrc with every directory inside the scratch folder.
  void WriteMultiMailSetup() {
    fs::create_directories(Home() + "/mmail/down");
    fs::create_directories(Home() + "/mmail/up");
    fs::create_directories(Home() + "/mmail/save");
    const std::string mm = Home() + "/mmail";
    std::string rc = "Version: 0.52\n";
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"UserName", kCaller},
             {"mmHomeDir", mm},
             {"TempDir", mm},
             {"signature", ""},
             {"editor", Editor()},
             {"PacketDir", mm + "/down"},
             {"ReplyDir", mm + "/up"},
             {"SaveDir", mm + "/save"},
             {"AddressBook", mm + "/addressbook"},
             {"TaglineFile", mm + "/taglines"},
             {"ColorFile", mm + "/colors"},
             {"UseColors", "No"},
             {"Transparency", "No"},
             {"BackFill", "No"},
             {"zipUncompressCommand", "unzip -joLq"},
             {"zipCompressCommand", "zip -jkq"},
             {"PacketSort", "Name"},
             {"AreaMode", "All"},
             {"LetterSort", "Number"},
             {"LetterMode", "All"},
             {"UseTaglines", "No"},
             {"AutoSaveReplies", "Yes"},
             {"UseLynxNav", "No"},
             {"MaxLines", "0"},
             {"ExpertMode", "No"},
             {"Mouse", "No"},
         })
      rc += k + ": " + v + "\n";
    test::WriteFile(Home() + "/.mmailrc", rc);
    // The first run answers TECH's message, the second writes the new one.
    test::WriteFile(Editor(),
                     "#!/bin/sh\n"
                     "sleep 1\n"
                     "n=$(cat '" + Runs() + "' 2>/dev/null || echo 0)\n"
                     "n=$((n + 1))\n"
                     "if [ \"$n\" = 1 ]; then\n"
                     "  printf 'Thanks for the tech talk.\\n%s\\n-----\\nIt helped a lot.\\n' '" +
                         std::string(kLongLine) + "' > \"$1\"\n"
                     "else\n"
                     "  printf 'A brand new topic.\\n' > \"$1\"\n"
                     "fi\n"
                     "echo \"$n\" > '" + Runs() + "'\n");
    ASSERT_EQ(chmod(Editor().c_str(), 0755), 0);
  }
  std::string Home() const { return scratch_ / "home"; }
  std::string Editor() const { return scratch_ / "editor.sh"; }
  std::string Runs() const { return scratch_ / "editor.runs"; }
  // Waits until the editor has run n times.
  bool EditorRan(int n) {
    for (int i = 0; i < 200; ++i) {
      if (test::FileExists(Runs()) && std::atoi(test::ReadFile(Runs()).c_str()) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  struct Stored {
    MessageHeader h;
    std::vector<std::string> lines;
  };
  std::vector<Stored> Messages(const std::string& area) {
    std::vector<Stored> out;
    Must(LoadSubboardList(list_, sys_));
    if (Must(OpenMessageBase(base_, sys_, list_, area, kAllBaseFiles))) {
      MessageChain chain(base_, ChainLink::kPosting, base_.header.lowest);
      Stored s;
      while (Must(chain.Next(s.h)) != 0) {
        LineList list;
        Must(ReadMessageText(base_, s.h.first_block, list, true));
        s.lines = list.lines;
        out.push_back(s);
      }
    }
    CloseMessageBase(base_);
    return out;
  }

  bool IsMember(const std::string& area) {
    Must(LoadSubboardList(list_, sys_));
    MemberRecord r;
    const bool member = Must(OpenMessageBase(base_, sys_, list_, area, kAllBaseFiles)) &&
                        Must(FindMember(base_, kCaller, r)) != 0;
    CloseMessageBase(base_);
    return member;
  }
  // The reply packet MultiMail saved, unpacked into its own folder.
  std::string UnpackReplies() {
    const std::string rep = find_file(Home() + "/mmail/up", ".rep");
    EXPECT_FALSE(rep.empty()) << "no reply packet";
    const std::string unpacked = scratch_ / "unpacked";
    fs::create_directories(unpacked);
    const test::ProgramResult unzip = test::RunProgram("/usr/bin/unzip", {"-o", "-q", rep, "-d", unpacked});
    EXPECT_EQ(unzip.code, 0) << unzip.out;
    return unpacked;
  }

  test::ScratchDir scratch_;
  UserRecord caller_;
  UserFile user_file_;
};

TEST_F(MultiMailReplyTest, RepliesWrittenByMultiMailLandInTheirSubboardsThreaded) {
  const std::string packet = BuildPacket();
  WriteMultiMailSetup();
  const std::string copy = Home() + "/mmail/down/MYBBS.QWK";
  fs::copy_file(packet, copy);

  const std::string up = Home() + "/mmail/up";
  {
    test::PtyProgram mm(kTimeout, {"--foreground", "90", kMultiMail, copy}, scratch_.Path(),
                        {{"HOME", Home()}, {"MMAIL", Home()}, {"TERM", "vt100"}, {"ESCDELAY", "25"},
                         {"LANG", "C"}});
    ASSERT_TRUE(mm.Start());
    const std::string down = "\x1bOB", upkey = "\x1bOA";
    ASSERT_TRUE(mm.WaitFor("Letters written by you")) << mm.PlainOutput();
    // The areas come in CONTROL.DAT's order, GENERAL, MAIL, TECH, and the
    // list opens on GENERAL, the first area with messages.
    mm.Send(down + down);
    mm.Send("\r");
    ASSERT_TRUE(mm.WaitFor("Tech talk")) << mm.PlainOutput();
    mm.Send(down);  // Modems, Tech talk, Cables
    mm.Send("\r");
    ASSERT_TRUE(mm.WaitFor("About Tech talk")) << mm.PlainOutput();
    mm.Send("r");
    ASSERT_TRUE(mm.WaitFor("Reply goes to area")) << mm.PlainOutput();
    mm.Send("\r");
    ASSERT_TRUE(mm.WaitFor("Re: Tech talk")) << mm.PlainOutput();
    mm.Send("\r");
    ASSERT_TRUE(mm.WaitFor("Make letter private?")) << mm.PlainOutput();
    mm.Send("\r");
    ASSERT_TRUE(EditorRan(1)) << mm.PlainOutput();
    ASSERT_TRUE(mm.WaitFor("F1 or ? - Help")) << mm.PlainOutput();
    // Back to the area list, up to GENERAL, and a new letter there.
    mm.Send("q");
    mm.Send("q");
    ASSERT_TRUE(mm.WaitFor("Enter letter in area")) << mm.PlainOutput();
    mm.Send(upkey + upkey);
    mm.Send("e");
    ASSERT_TRUE(mm.WaitFor("Subj:")) << mm.PlainOutput();
    mm.Send("Fresh start\r");
    ASSERT_TRUE(mm.WaitFor("Make letter private?")) << mm.PlainOutput();
    mm.Send("\r");
    ASSERT_TRUE(EditorRan(2)) << mm.PlainOutput();
    ASSERT_TRUE(mm.WaitFor("Enter letter in area")) << mm.PlainOutput();
    mm.Send("q");
    if (mm.WaitFor("quit?", 2000)) mm.Send("y");
    EXPECT_EQ(mm.Wait(20000), 0) << mm.PlainOutput();
  }

  // The reply packet, named as MultiMail names it, unpacked here.
  const std::string rep = find_file(up, ".rep");
  ASSERT_FALSE(rep.empty()) << "no reply packet in " << up;
  const std::string unpacked = scratch_ / "unpacked";
  fs::create_directories(unpacked);
  const test::ProgramResult unzip = test::RunProgram("/usr/bin/unzip", {"-o", "-q", rep, "-d", unpacked});
  ASSERT_EQ(unzip.code, 0) << unzip.out;
  const std::string msg = find_file(unpacked, "mybbs.msg");
  ASSERT_FALSE(msg.empty()) << "no MYBBS.MSG in " << rep;

  // MultiMail signs each reply with its tear line, and wraps long lines
  // only at 80.
  EXPECT_NE(test::ReadFile(msg).find("--- MultiMail"), std::string::npos);
  const auto tech_before = Messages("TECH");
  ASSERT_EQ(tech_before.size(), 3u);
  const ReplyImportInputs in = Inputs();
  test::FakeConsole screen(false);
  const std::string ledger_path = scratch_ / kReplyLedgerName;
  ReplyLedger ledger;
  ASSERT_EQ(ledger.Open(ledger_path, 2, 1800000000), LedgerOpen::kOpen);
  ReplyImportReport first;
  ASSERT_EQ(Must(ImportReplies(sys_, user_file_, msg, in, caller_, &ledger, &first)), 0);
  ledger.Close();
  EXPECT_EQ(first.posted, 2);
  EXPECT_EQ(first.skipped, 0);
  EXPECT_TRUE(first.finished);
  EXPECT_NE(screen.Written().find("SYSOP                       TECH\r\n"), std::string::npos)
      << screen.Written();
  EXPECT_NE(screen.Written().find("All                         GENERAL\r\n"), std::string::npos)
      << screen.Written();

  const auto tech = Messages("TECH");
  ASSERT_EQ(tech.size(), 4u);
  const Stored& parent = tech[1];
  const Stored& reply = tech[3];
  EXPECT_EQ(reply.h.from, kCaller);
  EXPECT_EQ(reply.h.to, "SYSOP");
  EXPECT_EQ(reply.h.subject, "Re: Tech talk");
  EXPECT_EQ(reply.h.reply_to, parent.h.id);
  EXPECT_EQ(reply.h.thread_first, parent.h.thread_first);
  EXPECT_EQ(parent.h.reply_count, 1);
  // The long line comes back whole over lines that fit; the row of hyphens
  // stays and MultiMail's own tear line is gone.
  ASSERT_GE(reply.lines.size(), 6u);
  EXPECT_EQ(reply.lines[0], "Thanks for the tech talk.");
  auto rows = std::find(reply.lines.begin(), reply.lines.end(), "-----");
  ASSERT_NE(rows, reply.lines.end());
  std::string long_line;
  for (auto it = reply.lines.begin() + 1; it != rows; ++it) long_line += (long_line.empty() ? "" : " ") + *it;
  EXPECT_EQ(long_line, kLongLine);
  EXPECT_GE(rows - reply.lines.begin(), 3);  // wrapped at least once
  ASSERT_NE(rows + 1, reply.lines.end());
  EXPECT_EQ(rows[1], "It helped a lot.");
  for (const std::string& line : reply.lines) {
    EXPECT_LE(line.size(), 76u) << line;
    EXPECT_NE(line.rfind("--- ", 0), 0u) << line;
  }
  EXPECT_EQ(reply.lines.back(), " * TELMOR 1.00.bO #1");

  const auto general = Messages("GENERAL");
  ASSERT_EQ(general.size(), 3u);
  const Stored& fresh = general[2];
  EXPECT_EQ(fresh.h.subject, "Fresh start");
  EXPECT_EQ(fresh.h.from, kCaller);
  EXPECT_EQ(fresh.h.reply_to, 0);
  EXPECT_EQ(fresh.h.thread_first, fresh.h.id);
  ASSERT_GE(fresh.lines.size(), 2u);
  EXPECT_EQ(fresh.lines[0], "A brand new topic.");
  EXPECT_TRUE(Messages("MAIL").empty());

  // The same packet uploaded again: nothing is posted twice.
  ASSERT_EQ(ledger.Open(ledger_path, 2, 1800000000 + 3600), LedgerOpen::kOpen);
  ReplyImportReport again;
  ASSERT_EQ(Must(ImportReplies(sys_, user_file_, msg, in, caller_, &ledger, &again)), 0);
  ledger.Close();
  EXPECT_EQ(again.posted, 0);
  EXPECT_EQ(again.skipped, 2);
  EXPECT_EQ(Messages("TECH").size(), 4u);
  EXPECT_EQ(Messages("GENERAL").size(), 3u);

  for (const char* area : {"GENERAL", "TECH"}) {
    const test::ProgramResult check = test::RunProgram(test::BinPath("telmor-sysop"), {"check", Stem(area)});
    EXPECT_EQ(check.code, 0) << area << ": " << check.out;
  }
}

// With the extension MultiMail sends a subject longer than 25 characters
// as a kludge line and the caller's joins and drops as TODOOR.EXT: the
// reply is posted with its whole subject and without that line, TECH is
// dropped and CLUB joined, as the upload does it.
TEST_F(MultiMailReplyTest, WithTheExtensionWholeSubjectsAndSubscriptionsComeBack) {
  const std::string subject = "Whole subjects come back from my reader";
  ASSERT_GT(subject.size(), 25u);
  // CLUB (conference 4): the caller has not joined it, and may.
  ASSERT_EQ(WriteSubboardFile(SubboardPath(), {Area("GENERAL"), Area("TECH"), Area("MAIL"), Area("CLUB")}),
            (std::vector<int32_t>{1, 2, 3, 4}));
  {
    BaseWriter club;
    BaseHeader h;
    h.join = 1;
    ASSERT_TRUE(club.Create(Stem("CLUB"), h));
    MessageSpec m;
    m.subject = "Club news";
    m.text = StoredText({"News"});
    ASSERT_NE(club.AddMessage(m), 0);
  }
  ASSERT_TRUE(IsMember("TECH"));
  ASSERT_FALSE(IsMember("CLUB"));
  const std::string packet = BuildPacket(true);
  WriteMultiMailSetup();
  const std::string copy = Home() + "/mmail/down/MYBBS.QWK";
  fs::copy_file(packet, copy);
  {
    test::PtyProgram mm(kTimeout, {"--foreground", "90", kMultiMail, copy}, scratch_.Path(),
                        {{"HOME", Home()}, {"MMAIL", Home()}, {"TERM", "vt100"}, {"ESCDELAY", "25"},
                         {"LANG", "C"}});
    ASSERT_TRUE(mm.Start());
    const std::string down = "\x1bOB", upkey = "\x1bOA";
    ASSERT_TRUE(mm.WaitFor("Letters written by you")) << mm.PlainOutput();
    // CLUB, GENERAL, MAIL, TECH; the list opens on GENERAL. A new letter
    // there, with the long subject.
    mm.Send("e");
    ASSERT_TRUE(mm.WaitFor("Subj:")) << mm.PlainOutput();
    mm.Send(subject + "\r");
    ASSERT_TRUE(mm.WaitFor("Make letter private?")) << mm.PlainOutput();
    mm.Send("\r");
    ASSERT_TRUE(EditorRan(1)) << mm.PlainOutput();
    ASSERT_TRUE(mm.WaitFor("Enter letter in area")) << mm.PlainOutput();
    // Drop TECH, join CLUB.
    mm.Send(down + down);
    mm.Send("U");
    mm.Send(upkey + upkey + upkey);
    mm.Send("S");
    mm.Send("q");
    if (mm.WaitFor("quit?", 2000)) mm.Send("y");
    EXPECT_EQ(mm.Wait(20000), 0) << mm.PlainOutput();
  }

  const std::string unpacked = UnpackReplies();
  const std::string msg = find_file(unpacked, "mybbs.msg");
  const std::string to_door = find_file(unpacked, "todoor.ext");
  ASSERT_FALSE(msg.empty());
  ASSERT_FALSE(to_door.empty());
  // MultiMail put the whole subject at the top of the text.
  EXPECT_NE(test::ReadFile(msg).find("Subject: " + subject + "\xE3"), std::string::npos);

  // As the upload does it: the replies, then the reader's area changes.
  const ReplyImportInputs in = Inputs();
  test::FakeConsole screen(false);
  ASSERT_EQ(Must(ImportReplies(sys_, user_file_, msg, in, caller_)), 0);
  Must(ApplyToDoorFile(sys_, to_door, caller_));

  const auto general = Messages("GENERAL");
  ASSERT_EQ(general.size(), 3u);
  const Stored& posted = general[2];
  EXPECT_EQ(posted.h.subject, subject);
  EXPECT_EQ(posted.h.from, kCaller);
  ASSERT_FALSE(posted.lines.empty());
  EXPECT_EQ(posted.lines[0], "Thanks for the tech talk.");
  for (const std::string& line : posted.lines) EXPECT_NE(line.rfind("Subject:", 0), 0u) << line;
  EXPECT_FALSE(IsMember("TECH"));
  EXPECT_TRUE(IsMember("CLUB"));
  EXPECT_TRUE(IsMember("GENERAL"));
  for (const char* area : {"GENERAL", "TECH", "CLUB"}) {
    const test::ProgramResult check = test::RunProgram(test::BinPath("telmor-sysop"), {"check", Stem(area)});
    EXPECT_EQ(check.code, 0) << area << ": " << check.out;
  }
}

}  // namespace
}  // namespace telmor
