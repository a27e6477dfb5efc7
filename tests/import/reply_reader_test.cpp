#include "import/reply_reader.h"

#include <gtest/gtest.h>

#include "host/base_check.h"
#include "host/message_area_fixture.h"
#include "host/users.h"
#include "platform/dates.h"
#include "import/reply_ledger.h"
#include "reply_fixture.h"
#include "support/file_faults.h"
#include "support/fake_channel.h"
#include "writers/host_writers.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::kReplyCaller;
using test::ReplySpec;

// Conference numbers: the record numbers of SUBBOARD.SL2 in insertion order.
constexpr int kGeneral = 1, kTech = 2, kMail = 3, kBulletin = 4, kClub = 5, kSmall = 6;
constexpr uint32_t kClubFlag = 1u << 3;

struct Stored {
  MessageHeader h;
  std::vector<std::string> lines;
};

// A BBS of six subboards on drive T:. Their own base headers carry the
// rules: TECH needs level 50 (its SUBBOARD.SL2 entry says 0), CLUB needs
// write attribute 3 and has a moderator, SMALL keeps at most 2 messages.
// GENERAL holds messages 1..3; the users are SYSOP, FIRST CALLER (the
// caller) and OTHER USER.
class ReplyImportTest : public test::MessageAreaTest {
 protected:
  void SetUp() override {
    MessageAreaTest::SetUp();
    std::vector<AreaSpec> areas;
    for (const char* name : {"GENERAL", "TECH", "MAIL", "BULLETIN", "CLUB", "SMALL"})
      areas.push_back(Area(name));
    ASSERT_EQ(WriteSubboardFile(SubboardPath(), areas),
              (std::vector<int32_t>{kGeneral, kTech, kMail, kBulletin, kClub, kSmall}));
    for (const AreaSpec& a : areas) {
      BaseHeader bh;
      bh.title = a.title;
      bh.max_messages = 100;
      bh.join = 1;
      if (a.name == "TECH") bh.access_level = 50;
      if (a.name == "CLUB") {
        bh.write_attributes = kClubFlag;
        bh.moderator = "MOD GUY";
      }
      if (a.name == "SMALL") {
        bh.max_messages = 2;
        bh.purge = 1;
      }
      BaseWriter w;
      ASSERT_TRUE(w.Create(Stem(a.name), bh));
      if (a.name == "GENERAL" || a.name == "SMALL") {
        for (int n = 1; n <= (a.name == "SMALL" ? 2 : 3); ++n) {
          MessageSpec m;
          m.subject = a.name + " " + std::to_string(n);
          m.text = StoredText({"Message " + std::to_string(n)});
          ASSERT_NE(w.AddMessage(m), 0);
        }
      }
    }
    ASSERT_EQ(WriteUserFile(dir_ / "DATA/USER.SL2",
                            {{"SYSOP", 255, 255, 0}, {kReplyCaller, 20, 20, 0}, {"OTHER USER", 20, 20, 0}})
                  .size(),
              3u);
    ASSERT_TRUE(user_file_.OpenUserFile(sys_));
    SetCaller(kReplyCaller, 20, 0);
    in_.version_text = "1.00.bO";
    in_.bbs_id = "MYBBS";
    in_.program_name = "TELMOR";
    in_.packet_serial = "7";
    in_.sysop_name = "JOHN DOE";
  }
  void TearDown() override {
    user_file_.CloseUserFile();
    MessageAreaTest::TearDown();
  }

  void SetCaller(const std::string& name, int16_t level, uint32_t flags) {
    caller_ = UserRecord{};
    PutText(caller_.raw, user::kName, user::kNameWidth, name);
    PutI16(caller_.raw, user::kMessageLevel, level);
    PutU32(caller_.raw, user::kFlags, flags);
  }

  std::string MsgPath() const { return dir_ / "MYBBS.MSG"; }
  int16_t ImportFile(const std::string& bytes) {
    test::WriteFile(MsgPath(), bytes);
    return Must(ImportReplies(sys_, user_file_, MsgPath(), in_, caller_));
  }
  int16_t Import(const std::vector<ReplySpec>& replies, const std::string& id = "MYBBS") {
    return ImportFile(test::ReplyFile(id, replies));
  }

  // Every message of a base in posting order, with its text.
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
  size_t Count(const std::string& area) { return Messages(area).size(); }
  // The member record of a name in a base; 0 when he is no member.
  int32_t Member(const std::string& area, const std::string& name, MemberRecord& r) {
    Must(LoadSubboardList(list_, sys_));
    int32_t n = Must(OpenMessageBase(base_, sys_, list_, area, kAllBaseFiles)) ? Must(FindMember(base_, name, r)) : 0;
    CloseMessageBase(base_);
    return n;
  }
  bool IsMember(const std::string& area, const std::string& name) {
    MemberRecord r;
    return Member(area, name, r) != 0;
  }

  static std::string ListLine(const std::string& to, const std::string& area) {
    std::string s = to;
    s.resize(28, ' ');
    return s + area + "\r\n";
  }
  static std::string ListHead() {
    return "\r\nTo                          Conference\r\n" + std::string(38, '-') + "\r\n";
  }
  const std::string kTag = " * TELMOR 1.00.bO #7";

  test::FakeConsole console_{false};
  UserRecord caller_;
  ReplyImportInputs in_;
  UserFile user_file_;
};

TEST_F(ReplyImportTest, PostsRepliesIntoTheirSubboardsThreadedAndListsThem) {
  ReplySpec reply;  // answers GENERAL 2
  reply.conference = std::to_string(kGeneral);
  reply.reference = "2";
  reply.subject = "Re: GENERAL 2";
  reply.text = "I agree.\xE3\xE3With all of it.\xE3";
  ReplySpec fresh;  // a new thread
  fresh.conference = std::to_string(kGeneral);
  fresh.subject = "New topic";
  fresh.reference = "99";  // no such message: a thread of its own
  ASSERT_EQ(Import({reply, fresh}), 0);

  EXPECT_EQ(console_.Written(),
            ListHead() + ListLine("ALL", "GENERAL") + ListLine("ALL", "GENERAL"));
  const auto general = Messages("GENERAL");
  ASSERT_EQ(general.size(), 5u);
  const Stored& parent = general[1];
  const Stored& posted = general[3];
  EXPECT_EQ(posted.h.number, 4);
  EXPECT_EQ(posted.h.from, kReplyCaller);
  EXPECT_EQ(posted.h.to, "ALL");
  EXPECT_EQ(posted.h.subject, "Re: GENERAL 2");
  EXPECT_EQ(posted.lines, (std::vector<std::string>{"I agree.", "", "With all of it.", kTag}));
  EXPECT_EQ(posted.h.reply_to, parent.h.id);
  EXPECT_EQ(posted.h.thread_first, parent.h.thread_first);
  EXPECT_EQ(parent.h.reply_count, 1);
  EXPECT_EQ(parent.h.latest_reply, posted.h.id);
  EXPECT_EQ(general[4].h.reply_to, 0);
  EXPECT_EQ(general[4].h.thread_first, general[4].h.id);

  // 12-22-26 14:05 is stored as two-digit year bytes that read back as 2026.
  const DateBytes d{posted.h.date[0], posted.h.date[1], posted.h.date[2]};
  EXPECT_EQ(d.year, 26);
  EXPECT_EQ(YearFromByte(d.year), 2026);
  EXPECT_EQ(DateString("mm-dd-yyyy", d), "12-22-2026");
  EXPECT_EQ(posted.h.hour, 14);
  EXPECT_EQ(posted.h.minute, 5);
}

// What the list echoes never reaches the caller's terminal as control
// bytes (an escape sequence in a To field would clear or recolour his
// screen, a BEL ring); the message keeps the field as it came.
TEST_F(ReplyImportTest, TheListShowsControlBytesAsQuestionMarksAndStoresThemUnchanged) {
  std::vector<AreaSpec> areas = {Area("GENERAL"), Area("RING\x07")};
  ASSERT_EQ(WriteSubboardFile(SubboardPath(), areas).size(), 2u);
  {
    BaseHeader bh;
    bh.max_messages = 100;
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("RING\x07"), bh));
  }
  struct Case {
    std::string to;
    std::string shown;
    bool kludge = false;  // the To comes in a To: line at the top of the text
  } cases[] = {
      {"\x1b[2JALL", "?[2JALL"},
      {"BELL\x07ME", "BELL?ME"},
      {"TAB\tCR\rLF\n", "TAB?CR?LF?"},
      {"DEL\x7f", "DEL?"},
      {"CAF\x82 OWNER", "CAF\x82 OWNER"},  // a CP437 letter is no control byte
      {"\x1b[5mBLINK", "?[5mBLINK", true},
  };
  for (const Case& c : cases) {
    console_.ClearWritten();
    ReplySpec r;
    r.conference = "1";
    if (c.kludge) r.text = "To: " + c.to + "\xE3\xE3" + r.text;
    else r.to = c.to;
    ASSERT_EQ(Import({r}), 0) << c.shown;
    EXPECT_EQ(console_.Written(), ListHead() + ListLine(c.shown, "GENERAL")) << c.shown;
    EXPECT_EQ(Messages("GENERAL").back().h.to, c.to) << c.shown;
  }
  console_.ClearWritten();
  ReplySpec r;
  r.conference = "2";
  ASSERT_EQ(Import({r}), 0);
  EXPECT_EQ(console_.Written(), ListHead() + ListLine("ALL", "RING?"));
  EXPECT_EQ(Count("RING\x07"), 1u);
}

TEST_F(ReplyImportTest, APrivateReplyGoesToMailOnlyAndNeverToAPublicSubboard) {
  ReplySpec priv;  // a private answer to GENERAL 2
  priv.status = '*';
  priv.conference = std::to_string(kGeneral);
  priv.reference = "2";
  priv.to = "OTHER USER";
  ReplySpec read_mark = priv;  // '+' is private too
  read_mark.status = '+';
  ReplySpec to_mail;  // public status, but the conference is MAIL's
  to_mail.conference = std::to_string(kMail);
  to_mail.to = "SYSOP";
  ASSERT_EQ(Import({priv, read_mark, to_mail}), 0);

  EXPECT_EQ(Count("GENERAL"), 3u);
  const auto mail = Messages("MAIL");
  ASSERT_EQ(mail.size(), 3u);
  for (const Stored& m : mail) EXPECT_EQ(m.h.reply_to, 0) << "GENERAL's numbers mean nothing in MAIL";
  EXPECT_EQ(console_.Written(), ListHead() + ListLine("OTHER USER", "MAIL") +
                                    ListLine("OTHER USER", "MAIL") + ListLine("SYSOP", "MAIL"));
  // The addressees got mailboxes holding their mail.
  MemberRecord other;
  ASSERT_NE(Member("MAIL", "OTHER USER", other), 0);
  EXPECT_EQ(other.FirstMail(), mail[0].h.number);
  EXPECT_EQ(other.LastMail(), mail[1].h.number);
  EXPECT_TRUE(IsMember("MAIL", "SYSOP"));
}

TEST_F(ReplyImportTest, APrivateReplyIsDroppedWhenThereIsNoMailArea) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GENERAL")}).empty());
  ReplySpec priv;
  priv.status = '*';
  priv.conference = "1";
  ReplySpec pub;
  pub.conference = "1";
  ASSERT_EQ(Import({priv, pub}), 0);
  const auto general = Messages("GENERAL");
  ASSERT_EQ(general.size(), 4u);
  EXPECT_EQ(console_.Written(), ListHead() + ListLine("ALL", "GENERAL"));
}

// The import itself shows nothing for a packet made for another BBS; its
// report says so, with the id the packet names, for the driver to tell.
TEST_F(ReplyImportTest, AForeignPacketImportsNothingShowsNothingAndIsReported) {
  struct Case {
    const char* id;
    const char* named;
  } cases[] = {{"OTHER", "OTHER"}, {"mybbs", "mybbs"}, {"MYBBSX", "MYBBSX"}, {"", ""}, {"A\x1b[2J", "A?[2J"}};
  for (const Case& c : cases) {
    ReplySpec r;
    r.conference = std::to_string(kGeneral);
    test::WriteFile(MsgPath(), test::ReplyFile(c.id, {r}));
    ReplyImportReport report;
    EXPECT_EQ(Must(ImportReplies(sys_, user_file_, MsgPath(), in_, caller_, nullptr, &report)), 0) << c.id;
    EXPECT_TRUE(report.foreign) << c.id;
    EXPECT_EQ(report.packet_id, c.named);
    EXPECT_FALSE(report.finished);
    EXPECT_EQ(console_.Written(), "") << c.id;
    EXPECT_EQ(Count("GENERAL"), 3u) << c.id;
  }
  // A file too short to hold block 0 says nothing either, and names no id.
  test::WriteFile(MsgPath(), "MYBBS");
  ReplyImportReport report;
  EXPECT_EQ(Must(ImportReplies(sys_, user_file_, MsgPath(), in_, caller_, nullptr, &report)), 0);
  EXPECT_TRUE(report.foreign);
  EXPECT_EQ(report.packet_id, "");
  EXPECT_EQ(console_.Written(), "");
}

TEST_F(ReplyImportTest, AMissingFileGivesOne) {
  EXPECT_EQ(Must(ImportReplies(sys_, user_file_, dir_ / "NONE.MSG", in_, caller_)), 1);
  EXPECT_EQ(console_.Written(), "");
}

TEST_F(ReplyImportTest, TheSenderMustBeTheCallerUnlessHeMayPostUnderOtherNames) {
  struct Case {
    const char* caller;
    const char* from;
    uint8_t other_names;
    bool conversion;
    const char* stored_from;  // nullptr: dropped
    const char* kludge_from = nullptr;  // a From: line at the top of the text
  };
  const std::vector<Case> cases = {
      {kReplyCaller, kReplyCaller, 0, false, kReplyCaller},
      {kReplyCaller, "OTHER USER", 0, false, nullptr},
      {kReplyCaller, "first caller", 0, false, nullptr},  // the name compares exactly
      {kReplyCaller, "OTHER USER", 1, false, "OTHER USER"},
      {"SYSOP", "JOHN DOE", 0, true, "SYSOP"},  // the sysop's real name converted
      {"SYSOP", "JOHN DOE", 0, false, nullptr},
      {"SYSOP", "SYSOP", 0, true, "SYSOP"},
      {kReplyCaller, "JOHN DOE", 0, true, nullptr},  // converted, still not the caller
      // A From kludge is held to the same rule as the header's From.
      {kReplyCaller, kReplyCaller, 0, false, nullptr, "OTHER USER"},
      {kReplyCaller, kReplyCaller, 1, false, "OTHER USER", "OTHER USER"},
      {kReplyCaller, kReplyCaller, 0, false, kReplyCaller, kReplyCaller},
      {kReplyCaller, "OTHER USER", 0, false, nullptr, kReplyCaller},
      {"SYSOP", "SYSOP", 0, true, "SYSOP", "JOHN DOE"},
      {kReplyCaller, kReplyCaller, 0, true, nullptr, "JOHN DOE"},
  };
  PutI32(sys_.record, cfg::kCurrentUserRecord, 2);
  for (const Case& c : cases) {
    SetCaller(c.caller, 20, 0);
    in_.post_under_other_names = c.other_names;
    in_.sysop_name_conversion = c.conversion;
    ReplySpec r;
    r.conference = std::to_string(kGeneral);
    r.from = c.from;
    if (c.kludge_from != nullptr) r.text = "From: " + std::string(c.kludge_from) + "\xE3\xE3" + r.text;
    const size_t before = Count("GENERAL");
    console_.ClearWritten();
    ASSERT_EQ(Import({r}), 0);
    const auto general = Messages("GENERAL");
    if (c.stored_from == nullptr) {
      EXPECT_EQ(general.size(), before) << c.caller << " as " << c.from;
      EXPECT_EQ(console_.Written(), ListHead());
    } else {
      ASSERT_EQ(general.size(), before + 1) << c.caller << " as " << c.from;
      EXPECT_EQ(general.back().h.from, c.stored_from);
      EXPECT_EQ(general.back().lines.front(), "Hello there");  // the kludge line is gone
      // The caller's own replies carry his user record; others none.
      EXPECT_EQ(general.back().h.from_user, std::string(c.stored_from) == c.caller ? 2 : 0)
          << c.caller << " as " << c.from;
    }
  }
}

TEST_F(ReplyImportTest, KludgeLinesGiveTheWholeToAndSubjectAndLeaveTheText) {
  const std::string s40 = "A subject that runs to forty characters.";
  ASSERT_EQ(s40.size(), 40u);
  struct Case {
    const char* what;
    std::string text;
    std::string to, subject;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a whole subject", "Subject: " + s40 + "\xE3\xE3" "Body\xE3", "ALL", s40, {"Body"}},
      {"cut to the host's 40", "Subject: " + s40 + "XYZ\xE3\xE3" "Body\xE3", "ALL", s40, {"Body"}},
      {"a To cut to 25", "To: OTHER USER AND HIS FRIENDS\xE3\xE3" "Body\xE3", "OTHER USER AND HIS FRIEND",
       "Hello", {"Body"}},
      {"an ordinary line stays", "Subject? no\xE3" "Body\xE3", "ALL", "Hello", {"Subject? no", "Body"}},
  };
  for (const Case& c : cases) {
    ReplySpec r;
    r.conference = std::to_string(kGeneral);
    r.text = c.text;
    console_.ClearWritten();
    ASSERT_EQ(Import({r}), 0);
    const auto general = Messages("GENERAL");
    ASSERT_FALSE(general.empty());
    const Stored& m = general.back();
    EXPECT_EQ(m.h.to, c.to) << c.what;
    EXPECT_EQ(m.h.subject, c.subject) << c.what;
    std::vector<std::string> lines = c.lines;
    lines.push_back(kTag);
    EXPECT_EQ(m.lines, lines) << c.what;
    EXPECT_EQ(console_.Written(), ListHead() + ListLine(c.to, "GENERAL")) << c.what;
  }
  // A To kludge addresses private mail, and the addressee gets his mailbox.
  ReplySpec mail;
  mail.status = '*';
  mail.conference = std::to_string(kGeneral);
  mail.to = "OTHER";
  mail.text = "To: OTHER USER\xE3\xE3" "Private\xE3";
  ASSERT_EQ(Import({mail}), 0);
  const auto box = Messages("MAIL");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].h.to, "OTHER USER");
  MemberRecord other;
  ASSERT_NE(Member("MAIL", "OTHER USER", other), 0);
  EXPECT_EQ(other.FirstMail(), box[0].h.number);
}

TEST_F(ReplyImportTest, TheCallerPostsOnlyWhereHeMayWrite) {
  struct Case {
    int conference;
    const char* caller;
    int16_t level;
    uint32_t flags;
    bool posted;
  };
  const std::vector<Case> cases = {
      {kGeneral, kReplyCaller, 20, 0, true},
      {kTech, kReplyCaller, 20, 0, false},  // the base's own level 50 rules
      {kTech, kReplyCaller, 50, 0, true},
      {kClub, kReplyCaller, 20, 0, false},  // write attribute 3 missing
      {kClub, kReplyCaller, 20, kClubFlag, true},
      {kClub, "MOD GUY", 0, 0, true},  // the moderator
      {kBulletin, kReplyCaller, 20, 0, false},
      {kBulletin, kReplyCaller, 254, 0, true},
      {kTech, kReplyCaller, 254, 0, true},
      {kMail, kReplyCaller, 0, 0, true},
      {77, kReplyCaller, 255, 0, false},  // no such conference
  };
  for (const Case& c : cases) {
    SetCaller(c.caller, c.level, c.flags);
    ReplySpec r;
    r.from = c.caller;
    r.conference = std::to_string(c.conference);
    console_.ClearWritten();
    Must(LoadSubboardList(list_, sys_));
    std::string area;
    for (const SubboardEntry& e : list_.subboards)
      if (e.record_number == c.conference) area = e.name;
    const size_t before = area.empty() ? 0 : Count(area);
    ASSERT_EQ(Import({r}), 0);
    if (!area.empty()) {
      EXPECT_EQ(Count(area), before + (c.posted ? 1 : 0)) << area << " " << c.level;
    }
    EXPECT_EQ(console_.Written() != ListHead(), c.posted) << area << " " << c.level;
  }
}

TEST_F(ReplyImportTest, ControlMessagesAreCarriedOutAndNeitherPostedNorListed) {
  struct Case {
    const char* to;
    const char* subject;
    bool member_after;
  };
  const std::vector<Case> cases = {
      {"TELMOR", "ADD", true},        {"telmor", "DROP", false},
      {"TeLmOr", "ADD", true},        {"TELMOR DOOR", "DROP", false},
      {"TELMORX", "ADD", true},
  };
  for (const Case& c : cases) {
    ReplySpec r;
    r.to = c.to;
    r.subject = c.subject;
    r.conference = std::to_string(kGeneral);
    console_.ClearWritten();
    ASSERT_EQ(Import({r}), 0);
    EXPECT_EQ(IsMember("GENERAL", kReplyCaller), c.member_after) << c.to << " " << c.subject;
    EXPECT_EQ(console_.Written(), ListHead()) << c.to;
  }
  EXPECT_EQ(Count("GENERAL"), 3u);
  // A command in someone else's name is dropped like any reply of his.
  ReplySpec r;
  r.to = "TELMOR";
  r.subject = "DROP";
  r.from = "OTHER USER";
  ASSERT_EQ(Import({r}), 0);
  EXPECT_TRUE(IsMember("GENERAL", kReplyCaller));
  // "TELMO" is no command: it is posted.
  r.from = kReplyCaller;
  r.to = "TELMO";
  ASSERT_EQ(Import({r}), 0);
  EXPECT_EQ(Count("GENERAL"), 4u);
}

// With the caller's ledger, a packet uploaded again posts nothing twice:
// what was posted before is counted as skipped, what is missing is posted,
// and commands for the door are carried out each time.
TEST_F(ReplyImportTest, WithTheLedgerNothingIsPostedTwice) {
  auto reply = [](const std::string& subject, int conference = kGeneral) {
    ReplySpec r;
    r.conference = std::to_string(conference);
    r.subject = subject;
    r.text = "About " + subject + "\xE3";
    return r;
  };
  ReplySpec join;
  join.to = "TELMOR";
  join.subject = "ADD";
  join.conference = std::to_string(kGeneral);
  ReplySpec drop = join;
  drop.subject = "DROP";
  const std::string ledger_path = dir_ / kReplyLedgerName;
  struct Run {
    const char* what;
    std::vector<ReplySpec> replies;
    int32_t ledger_caller;
    int posted, skipped;
    size_t general_after;
    const char* area = "GENERAL";
  };
  const std::vector<Run> runs = {
      {"first upload", {reply("One"), reply("Two"), join}, 2, 2, 0, 5},
      {"the same again", {reply("One"), reply("Two"), join}, 2, 0, 2, 5},
      {"with one more", {reply("One"), reply("Two"), reply("Three")}, 2, 1, 2, 6},
      {"one reply twice in a packet", {reply("Four"), reply("Four")}, 2, 1, 1, 7},
      {"the same text elsewhere", {reply("One", kSmall)}, 2, 1, 0, 7, "SMALL"},
      {"another caller's ledger", {reply("One")}, 9, 1, 0, 8},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    if (run.replies.back().subject == "ADD") {
      ASSERT_EQ(Import({drop}), 0);
      ASSERT_FALSE(IsMember("GENERAL", kReplyCaller));
    }
    ReplyLedger ledger;
    ASSERT_EQ(ledger.Open(ledger_path, run.ledger_caller, 1800000000), LedgerOpen::kOpen);
    test::WriteFile(MsgPath(), test::ReplyFile("MYBBS", run.replies));
    console_.ClearWritten();
    ReplyImportReport report;
    ASSERT_EQ(Must(ImportReplies(sys_, user_file_, MsgPath(), in_, caller_, &ledger, &report)), 0);
    EXPECT_EQ(report.posted, run.posted);
    EXPECT_EQ(report.skipped, run.skipped);
    EXPECT_TRUE(report.finished);
    EXPECT_FALSE(report.foreign);
    EXPECT_EQ(Count("GENERAL"), run.general_after);
    // Only what was posted is listed.
    std::string listed = ListHead();
    for (int n = 0; n < run.posted; ++n) listed += ListLine("ALL", run.area);
    EXPECT_EQ(console_.Written(), listed);
    if (run.replies.back().subject == "ADD") {
      EXPECT_TRUE(IsMember("GENERAL", kReplyCaller));
    }
  }
  std::vector<std::string> subjects;
  for (const Stored& m : Messages("GENERAL")) subjects.push_back(m.h.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"GENERAL 1", "GENERAL 2", "GENERAL 3", "One", "Two",
                                                "Three", "Four", "One"}));
}

// A ledger that cannot take the entry stops the import as a failed write
// of it, right after the post it could not record.
TEST_F(ReplyImportTest, ALedgerThatCannotBeWrittenStopsTheImport) {
  ReplyLedger ledger;
  ASSERT_EQ(ledger.Open(dir_ / kReplyLedgerName, 2, 1800000000), LedgerOpen::kOpen);
  test::ScriptedFaults faults({{FileOp::kWrite, kReplyLedgerName, kDosWriteFault}});
  ReplySpec a, b;
  a.subject = "First";
  b.subject = "Second";
  test::WriteFile(MsgPath(), test::ReplyFile("MYBBS", {a, b}));
  ReplyImportReport report;
  Result<int16_t> r(int16_t{0});
  {
    test::FaultGuard guard(faults);
    r = ImportReplies(sys_, user_file_, MsgPath(), in_, caller_, &ledger, &report);
  }
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.status().Kind(), FailureKind::kWrite);
  EXPECT_EQ(r.status().File(), kReplyLedgerName);
  EXPECT_FALSE(report.finished);
  EXPECT_EQ(Count("GENERAL"), 4u);
}

TEST_F(ReplyImportTest, TextsAreWrappedTrimmedAndTearLinesStrippedWhenAsked) {
  const std::string hundred(100, 'h');
  ReplySpec r;
  r.conference = std::to_string(kGeneral);
  r.text = hundred + "\xE3" "-----\xE3" "--- MultiMail/Linux v0.52\xE3" "end\xE3\xE3  \x01\x02";
  in_.strip_tear_lines = true;
  ASSERT_EQ(Import({r}), 0);
  in_.strip_tear_lines = false;
  r.text = "keep --- this\xE3" + std::string(120, ' ');
  ASSERT_EQ(Import({r}), 0);
  const auto general = Messages("GENERAL");
  ASSERT_EQ(general.size(), 5u);
  EXPECT_EQ(general[3].lines,
            (std::vector<std::string>{hundred.substr(0, 76), hundred.substr(76), "-----", "end", "",
                                      kTag}));
  EXPECT_EQ(general[4].lines, (std::vector<std::string>{"keep --- this", kTag}));
}

TEST_F(ReplyImportTest, AnImportThatEndsEarlyKeepsTheRepliesBefore) {
  ReplySpec good;
  good.conference = std::to_string(kGeneral);
  ReplySpec blank_count = good;
  blank_count.blocks = "0";
  ReplySpec huge = good;
  huge.blocks = "251";
  for (const ReplySpec& end : {blank_count, huge}) {
    console_.ClearWritten();
    const size_t before = Count("GENERAL");
    ASSERT_EQ(Import({good, end, good}), 0);
    EXPECT_EQ(Count("GENERAL"), before + 1);
    EXPECT_EQ(console_.Written(), ListHead() + ListLine("ALL", "GENERAL"));
  }
  // Blank filler after the last reply ends quietly too.
  console_.ClearWritten();
  ASSERT_EQ(ImportFile(test::ReplyFile("MYBBS", {good}) + std::string(512, ' ')), 0);
  EXPECT_EQ(console_.Written(), ListHead() + ListLine("ALL", "GENERAL"));
}

TEST_F(ReplyImportTest, DroppedRepliesDoNotStopTheOnesAfterThem) {
  ReplySpec nowhere;
  nowhere.conference = "77";
  ReplySpec refused;
  refused.conference = std::to_string(kTech);
  ReplySpec good;
  good.conference = std::to_string(kGeneral);
  good.text = std::string(300, 'x') + "\xE3";  // three text blocks to skip correctly
  ASSERT_EQ(Import({nowhere, refused, good, good}), 0);
  EXPECT_EQ(Count("GENERAL"), 5u);
  EXPECT_EQ(Count("TECH"), 0u);
}

TEST_F(ReplyImportTest, ABaseWithItsPurgeSwitchOnKeepsItsMaximum) {
  ReplySpec r;
  r.conference = std::to_string(kSmall);
  ASSERT_EQ(Import({r}), 0);
  const auto small = Messages("SMALL");
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0].h.number, 2);
  EXPECT_EQ(small[1].h.from, kReplyCaller);
}

TEST_F(ReplyImportTest, InputsComeFromTheDoorsConfigurationAndTheCallersSettings) {
  DoorState s;
  s.VersionText = "1.00.bO";
  s.config.BbsId = "DEMO";
  s.config.PacketSerial = "3";
  s.config.StripTearLines = true;
  s.config.SysopNameConversion = true;
  s.config.SysopName = "JANE ROE";
  s.settings.PostUnderOtherNames = 1;
  const ReplyImportInputs in = ReplyInputsFor(s);
  EXPECT_EQ(in.version_text, "1.00.bO");
  EXPECT_EQ(in.bbs_id, "DEMO");
  EXPECT_EQ(in.program_name, "TELMOR");
  EXPECT_EQ(in.packet_serial, "3");
  EXPECT_TRUE(in.strip_tear_lines);
  EXPECT_EQ(in.post_under_other_names, 1);
  EXPECT_TRUE(in.sysop_name_conversion);
  EXPECT_EQ(in.sysop_name, "JANE ROE");
}

// A failed write stops the import at that reply: what came before stays
// posted, nothing after it is tried, and the screen and the log say how
// many replies went in before the failure's own line.
TEST_F(ReplyImportTest, AFailedPostStopsTheImportAndSaysHowManyWerePosted) {
  ActivityLog log;
  ASSERT_TRUE(log.OpenActivityLog(dir_.Path(), 1, "1.00.bO"));
  in_.log = &log;
  std::vector<ReplySpec> replies(3);
  for (ReplySpec& r : replies) r.conference = std::to_string(kGeneral);
  replies[1].conference = std::to_string(kSmall);  // SMALL's text file is full
  replies[0].subject = "first";
  replies[2].subject = "never tried";
  test::WriteFile(MsgPath(), test::ReplyFile("MYBBS", replies));
  test::ScriptedFaults faults({{FileOp::kWrite, "SMALL.MSG", kDosWriteFault}});
  Result<int16_t> r = 0;
  {
    test::FaultGuard guard(faults);
    r = ImportReplies(sys_, user_file_, MsgPath(), in_, caller_);
  }
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.status().Kind(), FailureKind::kWrite);
  EXPECT_NE(r.status().File().find("SMALL.MSG"), std::string::npos) << r.status().File();
  EXPECT_EQ(console_.Written(), ListHead() + ListLine("ALL", "GENERAL") +
                                    "Import stopped after 1 reply was posted\r\n");
  log.CloseActivityLog();
  const std::string logged = test::ReadFile(dir_ / "TELMOR1.LOG");
  EXPECT_NE(logged.find("  Import stopped after 1 reply was posted\r\n"), std::string::npos) << logged;
  const auto general = Messages("GENERAL");
  ASSERT_EQ(general.size(), 4u);
  EXPECT_EQ(general[3].h.subject, "first");
  EXPECT_EQ(Count("SMALL"), 2u);
  for (const char* area : {"GENERAL", "SMALL"})
    EXPECT_TRUE(CheckBase(BaseFilesFor(Stem(area))).Sound()) << area;
}

// A base that fails the check before posting is left as it is; the screen
// and the log say once that it needs checking, and the other replies go in.
TEST_F(ReplyImportTest, ADamagedBaseIsNotPostedIntoAndTheImportGoesOn) {
  ActivityLog log;
  ASSERT_TRUE(log.OpenActivityLog(dir_.Path(), 1, "1.00.bO"));
  in_.log = &log;
  // The number index entry of GENERAL's highest message, 3, names a record
  // past the end of the file.
  Poke(Stem("GENERAL") + ".HDR", kNumberIndexOffset + 4 * 3, 99999);
  const std::string before = test::ReadFile(Stem("GENERAL") + ".HDR");
  std::vector<ReplySpec> replies(3);
  replies[0].conference = replies[1].conference = std::to_string(kGeneral);
  replies[2].conference = std::to_string(kMail);
  replies[2].to = "SYSOP";
  ASSERT_EQ(Import(replies), 0);
  const std::string line =
      "Damaged message base T:\\MSGS\\GENERAL.HDR - run telmor-sysop check";
  EXPECT_EQ(console_.Written(), ListHead() + line + "\r\n" + ListLine("SYSOP", "MAIL"));
  log.CloseActivityLog();
  const std::string logged = test::ReadFile(dir_ / "TELMOR1.LOG");
  EXPECT_NE(logged.find("  " + line + " (its highest message 3 is missing)\r\n"), std::string::npos) << logged;
  EXPECT_EQ(test::ReadFile(Stem("GENERAL") + ".HDR"), before);
  EXPECT_EQ(Count("MAIL"), 1u);
}

}  // namespace
}  // namespace telmor
