/*
 * Runs ExportQwk over small message bases built for each case and checks the result code, the
 * counts, the screen lines and the files left in the work directory. A test first writes the
 * subboard file, whose order gives the conference numbers, then a base for each subboard that
 * should have one, and then sets the limits and switches in in_. Export does the run, and
 * Messages, Control and LastRead read the packet back. The last tests make the opening or writing
 * of a work file fail and expect an error code, since a damaged packet must not pass for a good or
 * an empty one.
 */
#include "export/qwk_export.h"

#include <map>

#include "export/last_read.h"
#include "export_fixture.h"
#include "platform/console.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::ExportTest;
using test::Lines;

class QwkExportTest : public ExportTest {
 protected:
  int16_t Export() {
    return Must(ExportQwk(sys_, in_, caller_, exported_, mail_in_packet_));
  }
  std::vector<std::string> Control() const { return Lines(test::ReadFile(Work("CONTROL.DAT"))); }
  std::string ScreenText() const { return CurrentConsole().Screen().Text(); }
  // Both results start at 99, a value no test expects, so an export that left them unset would not
  // pass for one that set them to 0.
  uint16_t exported_ = 99;
  int32_t mail_in_packet_ = 99;
};

// The caller is no member of ALPHA, and MAIL is empty. The packet files are still made, but
// MESSAGES.DAT holds just its banner, and there is no pointer file and no index.
TEST_F(QwkExportTest, NothingNewGivesMinusOneAndABannerOnlyPacket) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), Area("MAIL")}).empty());
  WriteBase("ALPHA", 3, -1);  // the caller is no member
  WriteBase("MAIL", 0, 0);
  EXPECT_EQ(Export(), kExportNothingNew);
  EXPECT_EQ(exported_, 0);
  EXPECT_EQ(mail_in_packet_, 0);
  EXPECT_FALSE(InWork(kLastReadFileName));
  EXPECT_EQ(test::ReadFile(Work("MESSAGES.DAT")), QwkBanner("TELMOR", "1.00.bO"));
  EXPECT_FALSE(InWork("PERSONAL.NDX"));
  EXPECT_FALSE(InWork("001.NDX"));
  const auto c = Control();
  // Eleven lines about the system and caller, two for each conference (number and name) and four
  // at the end.
  ASSERT_EQ(c.size(), 11u + 4u + 4u);  // both subboards listed
  // One less than the number of conferences: two are listed here. With twelve, the line reads 11.
  EXPECT_EQ(c[10], "1");
  EXPECT_EQ(c[11], "1");
  EXPECT_EQ(c[12], "ALPHA");
  EXPECT_EQ(c[13], "2");
  EXPECT_EQ(c[14], "MAIL");
  EXPECT_TRUE(InWork("DOOR.ID"));
}

TEST_F(QwkExportTest, PerSubboardLimitTakesFiveOfEightAndRecordsTheFifth) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  WriteBase("ALPHA", 8, 0);
  in_.per_subboard_limit = 5;
  EXPECT_EQ(Export(), kExportDone);
  EXPECT_EQ(exported_, 5);
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 5u);
  for (size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i].Number(), std::to_string(i + 1));
    EXPECT_EQ(msgs[i].Conference(), 1);
    EXPECT_EQ(msgs[i].header[0], ' ');
  }
  EXPECT_EQ(msgs[0].Subject(), "ALPHA 1");
  // 0xE3 stands for a line end within a message, and blanks fill up the text after the last one.
  EXPECT_EQ(msgs[0].text.substr(0, 25), "Line one of 1\xE3\xE3The end\xE3  ");
  const auto lr = LastRead();
  ASSERT_EQ(lr.size(), 1u);
  EXPECT_EQ(lr[0].subboard, 1);
  // The pointer stops at the last message taken, not at the end of the base, so messages 6 to 8
  // are left for the next packet.
  EXPECT_EQ(lr[0].last_message, 5);
  EXPECT_EQ(test::ReadFile(Work("001.NDX")).size(), 5 * kIndexRecordSize);
  EXPECT_NE(ScreenText().find("Scanning ALPHA" + std::string(9, ' ') + "   5 Message(s) Exported"),
            std::string::npos)
      << ScreenText();
}

// BETA is still scanned and reported with 0 messages, but gets neither an index file nor a
// pointer. A pointer for it would pass over three messages the caller never received.
TEST_F(QwkExportTest, PacketLimitFilledByTheFirstSubboardLeavesNothingForLaterOnes) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), Area("BETA")}).empty());
  WriteBase("ALPHA", 12, 0);
  WriteBase("BETA", 3, 0);
  in_.packet_limit = 10;
  EXPECT_EQ(Export(), kExportDone);
  EXPECT_EQ(exported_, 10);
  EXPECT_EQ(Messages().size(), 10u);
  EXPECT_TRUE(InWork("001.NDX"));
  EXPECT_FALSE(InWork("002.NDX"));
  const auto lr = LastRead();
  ASSERT_EQ(lr.size(), 1u);
  EXPECT_EQ(lr[0].subboard, 1);
  EXPECT_EQ(lr[0].last_message, 10);
  // The name is padded to 14 columns before the count: BETA takes ten blanks where ALPHA takes
  // nine.
  EXPECT_NE(ScreenText().find("Scanning BETA" + std::string(10, ' ') + "   0 Message(s) Exported"),
            std::string::npos)
      << ScreenText();
}

// The scan begins at the first message numbered above the last-read one, whether or not that
// message still exists. With last read 4 and messages 1, 2, 3, 6, 7 and 1030, it begins at 6.
TEST_F(QwkExportTest, WhereTheScanStarts) {
  struct Case {
    const char* what;
    std::vector<int32_t> numbers;  // the base's messages
    int32_t last_read;
    std::vector<std::string> taken;
  };
  const Case cases[] = {
      {"after the last-read message", {1, 2, 3, 4}, 2, {"3", "4"}},
      {"below the lowest: at the lowest", {50, 51, 52}, 10, {"50", "51", "52"}},
      {"last-read message gone: the first above it", {1, 2, 3, 6, 7, 1030}, 4, {"6", "7", "1030"}},
      {"nothing above the pointer", {1, 2}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("ALPHA")));
    ASSERT_NE(w.AddMember(test::kCallerName, c.last_read), 0);
    for (int32_t n : c.numbers) {
      MessageSpec m;
      m.number = n;
      ASSERT_NE(w.AddMessage(m), 0);
    }
    w.Close();
    // The code is not checked, because the case with nothing to take ends differently from the
    // others.
    Export();
    std::vector<std::string> got;
    for (const auto& m : Messages()) got.push_back(m.Number());
    EXPECT_EQ(got, c.taken);
    // An export that takes nothing leaves no pointer to read.
    if (!c.taken.empty()) {
      ASSERT_EQ(LastRead().size(), 1u);
      EXPECT_EQ(LastRead()[0].last_message, c.numbers.back());
    }
  }
}

// Only the first of the five messages is taken, yet the pointer goes to 5. If it stayed at 1, the
// four others would be looked at again on each later export.
TEST_F(QwkExportTest, PassedOverMessagesAreNotTakenButCountAsDealtWith) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("ALPHA")));
  ASSERT_NE(w.AddMember(test::kCallerName, 0), 0);
  std::vector<MessageSpec> messages(5);
  messages[0].subject = "kept";
  messages[1].from = test::kCallerName;  // the caller's own
  messages[1].from_user = test::kCallerRecord;
  messages[2].subject = "\x01unprintable";
  messages[3].subject = "free record";
  messages[4].to = "";  // an empty name has no printable first character
  int32_t free_rec = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    const int32_t rec = w.AddMessage(messages[i]);
    // The record number is kept because the mark for a free record has to be poked into the file
    // afterwards.
    if (i == 3) free_rec = rec;
  }
  w.Close();
  // 0xFF in the first byte of a header record marks it as free.
  PokeByte(Stem("ALPHA") + ".HDR", HeaderOffset(free_rec), 0xFF);

  EXPECT_EQ(Export(), kExportDone);
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Subject(), "kept");
  ASSERT_EQ(LastRead().size(), 1u);
  EXPECT_EQ(LastRead()[0].last_message, 5);

  in_.own_messages = true;
  // The same messages are scanned again, which shows that an export does not itself move the
  // caller's last-read number in the base.
  EXPECT_EQ(Export(), kExportDone);
  msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].From(), test::kCallerName);
}

// Mail is taken by addressee and read count, not by number alone: message 2 is for someone else
// and message 3 has been read, so 1 and 4 remain.
TEST_F(QwkExportTest, UnreadMailOnlyAndPersonal) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), Area("MAIL")}).empty());
  WriteBase("ALPHA", 2, 2);  // nothing new
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("MAIL")));
  ASSERT_NE(w.AddMember(test::kCallerName), 0);
  ASSERT_NE(w.AddMember("OTHER"), 0);
  const std::vector<std::pair<const char*, int32_t>> mail = {
      {test::kCallerName, 0}, {"OTHER", 0}, {test::kCallerName, 3}, {test::kCallerName, 0}};
  for (const auto& [to, read] : mail) {
    MessageSpec m;
    m.to = to;
    m.read_count = read;
    m.subject = "mail";
    ASSERT_NE(w.AddMessage(m), 0);
  }
  w.Close();
  EXPECT_EQ(Export(), kExportDone);
  EXPECT_EQ(exported_, 2);
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].Number(), "1");
  EXPECT_EQ(msgs[1].Number(), "4");  // 3 was read already
  EXPECT_EQ(mail_in_packet_, 4);     // the pointer update marks up to 4 read
  for (const auto& m : msgs) {
    // Mail carries a star as its status, where the messages of an ordinary subboard have a blank.
    EXPECT_EQ(m.header[0], '*');
    EXPECT_EQ(m.Conference(), 2);
  }
  EXPECT_FALSE(InWork(kLastReadFileName));  // mail alone keeps no pointer file
  EXPECT_EQ(test::ReadFile(Work("002.NDX")).size(), 2 * kIndexRecordSize);
  // Two entries of five bytes, each ending in conference number 2. The length is given because the
  // text contains zero bytes and would otherwise end at the first.
  EXPECT_EQ(test::ReadFile(Work("PERSONAL.NDX")),
            std::string("\x00\x00\x00\x82\x02\x00\x00\x00\x83\x02", 10));
}

// The first six subboards have no base but still use up their numbers, so the only message is in
// conference 7.
TEST_F(QwkExportTest, ConferenceNumbersNameTheIndexFiles) {
  std::vector<AreaSpec> areas;
  for (const char* n : {"A1", "A2", "A3", "A4", "A5", "A6", "SEVEN"}) areas.push_back(Area(n));
  ASSERT_EQ(WriteSubboardFile(SubboardPath(), areas).back(), 7);
  WriteBase("SEVEN", 1, 0);
  EXPECT_EQ(Export(), kExportDone);
  EXPECT_TRUE(InWork("007.NDX"));
  EXPECT_EQ(Messages().at(0).Conference(), 7);
}

TEST_F(QwkExportTest, ControlFileDescribesSystemCallerAndEveryConference) {
  std::vector<AreaSpec> areas;
  for (int i = 0; i < 12; ++i) areas.push_back(Area("AREA" + std::to_string(10 + i)));
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), areas).empty());
  WriteBase("AREA10", 1, 0);
  EXPECT_EQ(Export(), kExportDone);
  const auto c = Control();
  // Twelve conferences of two lines each make the 24.
  ASSERT_EQ(c.size(), 11u + 24u + 4u);
  const std::vector<std::string> head = {"TEST BBS", "Springfield", "555-1234",
                                         "JOHN DOE, SysOp", "7,MYBBS", "01-06-1991,21:05:03",
                                         test::kCallerName, "", "0", "0", "11"};
  EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 11), head);
  EXPECT_EQ(c[11], "1");
  EXPECT_EQ(c[12], "AREA10");
  EXPECT_EQ(std::vector<std::string>(c.end() - 4, c.end()),
            (std::vector<std::string>{"WELCOME", "NEWS", "GOODBYE", "0"}));
}

// The caller is no member of ALPHA, so nothing is exported, but CONTROL.DAT is written all the
// same and its seventh line can be checked.
TEST_F(QwkExportTest, SysopConversionOnTheCallerLine) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  WriteBase("ALPHA", 1, -1);
  PutText(caller_.raw, user::kName, user::kNameWidth, "SYSOP");
  for (bool conversion : {true, false}) {
    in_.sysop_name_conversion = conversion;
    Export();
    EXPECT_EQ(Control().at(6), conversion ? "JOHN DOE" : "SYSOP");
  }
}

// The subboard file sets no limit on HIDDEN; the level of 50 is in the base's header alone. Being
// a member does not help the caller past it.
TEST_F(QwkExportTest, SubboardsTheCallerMayNotReadAreOnlyListed) {
  AreaSpec hidden = Area("HIDDEN");
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), hidden}).empty());
  WriteBase("ALPHA", 2, 0);
  BaseHeader locked;
  locked.access_level = 50;  // the base's own header rules
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("HIDDEN"), locked));
  ASSERT_NE(w.AddMember(test::kCallerName, 0), 0);
  ASSERT_NE(w.AddMessage({}), 0);
  w.Close();
  EXPECT_EQ(Export(), kExportDone);
  EXPECT_EQ(exported_, 2);
  EXPECT_FALSE(InWork("002.NDX"));
  EXPECT_EQ(Control().at(14), "HIDDEN");
}

// The message counts show when each file is opened. Those with 0 fail before any message is
// written, 002.NDX fails after ALPHA's two messages, and DOOR.ID comes when all three are in the
// packet.
TEST_F(QwkExportTest, WorkFilesThatCannotBeMadeGiveTheirCodes) {
  struct Case {
    const char* file;
    int16_t code;
    size_t messages;
  };
  const Case cases[] = {
      {"MESSAGES.DAT", kExportMessagesFailed, 0},
      {"CONTROL.DAT", kExportControlFailed, 0},
      {"PERSONAL.NDX", kExportPersonalFailed, 0},
      // No scan without the pointer file: an error, not "nothing new".
      {"LASTREAD.TLM", kExportMessagesFailed, 0},
      {"DOOR.ID", kExportDoorIdFailed, 3},
      {"002.NDX", kExportMailIndexFailed, 2},
      {"TOREADER.EXT", kExportControlFailed, 0},
  };
  // TOREADER.EXT is written only with the extensions on, so its case needs this.
  in_.qwk_extensions = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), Area("MAIL")}).empty());
    WriteBase("ALPHA", 2, 0);
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("MAIL")));
    ASSERT_NE(w.AddMember(test::kCallerName), 0);
    MessageSpec m;
    m.to = test::kCallerName;
    ASSERT_NE(w.AddMessage(m), 0);
    w.Close();
    // The open fails as on a full disk or a read-only work directory.
    test::ScriptedFaults faults({{FileOp::kOpen, c.file, kDosAccessDenied}});
    // Set up after the bases are written, so that only the export meets the fault. It is declared
    // after faults and therefore destroyed first, while the object it refers to still exists.
    test::FaultGuard guard(faults);
    const int16_t code = Export();
    // A failed work file is not reported as "nothing new".
    EXPECT_EQ(code, c.code);
    // In that case the file was never opened, so there are no messages to read.
    if (std::string(c.file) != "MESSAGES.DAT") {
      EXPECT_EQ(Messages().size(), c.messages);
    }
  }
}

// MESSAGES.DAT is written behind the export, a buffer at a time: a write
// of it that fails in a large packet, the first, one in the middle or the
// last, is still the export's error.
TEST_F(QwkExportTest, AMessagesFileWriteThatFailsBehindTheExportIsAnError) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  {
    // The writer lives only in this block and is gone before the export opens the base.
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("ALPHA")));
    ASSERT_NE(w.AddMember(test::kCallerName, 0), 0);
    // Each message has 12,000 characters of text, some 3.6 million in all, enough to need several
    // buffers.
    const std::vector<std::string> lines(60, std::string(200, 'x'));
    for (int i = 1; i <= 300; ++i) {
      MessageSpec m;
      m.number = i;
      m.text = StoredText(lines);
      ASSERT_NE(w.AddMessage(m), 0);
    }
  }
  // Both limits lie above 300, so that all the messages go into the packet.
  in_.per_subboard_limit = 1000;
  in_.packet_limit = 1000;
  int writes = 0;
  {
    // A run without faults counts the writes, so the loop below knows which one is the last.
    test::ScriptedFaults counter;
    test::FaultGuard guard(counter);
    ASSERT_EQ(Export(), kExportDone);
    writes = counter.Count(FileOp::kWrite, "MESSAGES.DAT");
  }
  ASSERT_EQ(Messages().size(), 300u);
  // With fewer than three writes, the first, the second and the last would not be three different
  // ones.
  ASSERT_GE(writes, 3);
  for (int failing : {1, 2, writes}) {
    SCOPED_TRACE("write " + std::to_string(failing) + " fails");
    test::ScriptedFaults faults({{FileOp::kWrite, "MESSAGES.DAT", kDosWriteFault, failing, 1}});
    test::FaultGuard guard(faults);
    EXPECT_EQ(Export(), kExportMessagesFailed);
    // The count ends at the failed write: nothing more is written to the file after it.
    EXPECT_EQ(faults.Count(FileOp::kWrite, "MESSAGES.DAT"), failing);
  }
}

TEST_F(QwkExportTest, WorkFilesThatFailPartWayAreErrors) {
  // A packet whose index or pointer file could not be written must not go
  // out as a success: its mail would then be marked read unseen.
  const struct {
    const char* file;
    int16_t code;
  } cases[] = {
      {"001.NDX", kExportMessagesFailed},
      {"LASTREAD.TLM", kExportMessagesFailed},
      {"002.NDX", kExportMailIndexFailed},
      {"TOREADER.EXT", kExportControlFailed},
  };
  in_.qwk_extensions = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), Area("MAIL")}).empty());
    WriteBase("ALPHA", 2, 0);
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("MAIL")));
    ASSERT_NE(w.AddMember(test::kCallerName), 0);
    MessageSpec m;
    m.to = test::kCallerName;
    ASSERT_NE(w.AddMessage(m), 0);
    w.Close();
    // The open succeeds here and the write fails, so the error appears only once the export is
    // under way.
    test::ScriptedFaults faults({{FileOp::kWrite, c.file, kDosAccessDenied}});
    test::FaultGuard guard(faults);
    const int16_t code = Export();
    EXPECT_EQ(code, c.code);
  }
}

// The letters after the number give the standing: a for an area open to the caller, R where he may
// not post, P for the mail area. GAMMA, which he has not joined, and GONE, which has no base, have
// none.
TEST_F(QwkExportTest, TheExtensionListsEveryConferenceWithTheCallersStanding) {
  // Attribute 3 is needed to post in RONLY; the caller holds none.
  AreaSpec ronly = Area("RONLY");
  ronly.write_attributes = 1u << 3;
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), Area("BETA"), Area("GAMMA"), ronly,
                                                  Area("BULLETIN"), Area("GONE"), Area("MAIL")})
                   .empty());
  WriteBase("ALPHA", 2, 0);      // joined, new messages
  WriteBase("BETA", 2, 2);       // joined, nothing new
  WriteBase("GAMMA", 2, -1);     // not joined
  WriteBase("BULLETIN", 1, 0);   // joined; nobody posts there
  WriteBase("MAIL", 0, -1);      // the mail area is his without a member record
  {
    BaseHeader h;
    h.write_attributes = 1u << 3;
    WriteLongSubjectBase("RONLY", h);
  }
  // GONE has no base.
  in_.qwk_extensions = true;
  ASSERT_EQ(Export(), kExportDone);

  // The list is loaded the way the export sees it, so the expected lines take their order and
  // numbers from it, not from the order written above.
  Must(LoadSubboardList(list_, sys_));
  std::vector<std::string> expected;
  for (const SubboardEntry& e : list_.subboards) {
    const std::string n = std::to_string(e.record_number);
    const std::map<std::string, std::string> standing = {
        {"ALPHA", " a"}, {"BETA", " a"}, {"GAMMA", ""}, {"RONLY", " aR"},
        {"BULLETIN", " aR"}, {"GONE", ""}, {"MAIL", " aP"}};
    expected.push_back("AREA " + n + standing.at(e.name));
  }
  EXPECT_EQ(Lines(test::ReadFile(Work("TOREADER.EXT"))), expected);
  // CONTROL.DAT keeps the short names.
  const auto c = Control();
  ASSERT_GE(c.size(), 12u + 2 * 7);
  // Names stand on every second line from index 12, each after its number: the seventh is at 24.
  for (size_t i = 0; i < list_.subboards.size(); ++i) EXPECT_EQ(c[12 + 2 * i], list_.subboards[i].name);
  EXPECT_NE(test::ReadFile(Work("DOOR.ID")).find("MIXEDCASE = YES\r\n"), std::string::npos);

  // The long subject is whole in its kludge line; the short ones have none.
  const auto msgs = Messages();
  size_t kludged = 0;
  for (const auto& m : msgs) {
    if (m.text.rfind("Subject: ", 0) != 0) continue;
    ++kludged;
    // Nine characters of label, the forty of the subject and two line ends make 51; the second
    // line end leaves an empty line before the text. The header itself has room for only 25
    // characters of the subject.
    EXPECT_EQ(m.text.substr(0, 51), "Subject: A subject that runs to forty characters.\xE3\xE3");
    EXPECT_EQ(m.Subject(), "A subject that runs to fo");
  }
  EXPECT_EQ(kludged, 1u);
}

// The subject is cut to the same 25 characters, but nothing carries the rest: the text starts at
// once with the message's own first line.
TEST_F(QwkExportTest, WithoutTheExtensionThePacketIsPlainQwk) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  WriteLongSubjectBase("ALPHA");
  in_.qwk_extensions = false;
  ASSERT_EQ(Export(), kExportDone);
  EXPECT_FALSE(InWork("TOREADER.EXT"));
  EXPECT_EQ(test::ReadFile(Work("DOOR.ID")).find("MIXEDCASE"), std::string::npos);
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Subject(), "A subject that runs to fo");
  EXPECT_EQ(msgs[0].text.substr(0, 8), "Read me\xE3");
}

}  // namespace
}  // namespace telmor
