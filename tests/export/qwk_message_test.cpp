/*
 * Checks how a stored message becomes QWK records: its text joined and closed with E3h bytes, long
 * fields repeated above it, a 128-byte header block in front, and index entries pointing at that
 * block. The first tests call the formatting functions alone. The fixture then builds a real
 * message base, and its tests run WriteQwkMessage into a packet file, close it and parse the
 * result back. Block numbers count from 1 and the banner takes block 1, so it has to be written
 * before any message whose index entry is checked.
 */
#include "export/qwk_message.h"

#include "export_fixture.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::ExportTest;

// The cast keeps comparisons with string characters right where char is signed; a plain 0xE3 would
// be the integer 227 and never equal such a character.
const char kE3 = static_cast<char>(0xE3);

LineList list_of(const std::vector<std::string>& lines) {
  LineList l;
  for (const std::string& s : lines) AppendLine(l, s);
  return l;
}

TEST(QwkTextTest, LinesEndWithE3AndFillWholeBlocks) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string text;
    int32_t blocks;
  };
  const std::string line127(127, 'a');
  const std::string line128(128, 'b');
  const std::string line130(130, 'c');
  // The block count includes the header block: 128 bytes of text give 1 + 1 = 2, and 129 give 1 +
  // 2 = 3. No text and a blank-only line both come out as a single E3h, so a message always has at
  // least one text block. Long lines are not wrapped.
  const Case cases[] = {
      {"no text", {}, std::string(1, kE3), 2},
      {"exactly 128 bytes", {line127}, line127 + kE3, 2},
      {"129 bytes", {line128}, line128 + kE3, 3},
      {"blank-only line", {"     "}, std::string(1, kE3), 2},
      {"130 characters kept whole", {line130}, line130 + kE3, 3},
      {"trailing blanks and controls dropped", {"Hi \t\x01 ", "there"},
       std::string("Hi") + kE3 + "there" + kE3, 2},
      {"empty lines kept", {"a", "", "b"}, std::string("a") + kE3 + kE3 + "b" + kE3, 2},
  };
  for (const Case& c : cases) {
    const std::string text = QwkText(list_of(c.lines));
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(QwkBlocks(text.size()), c.blocks) << c.what;
  }
}

TEST(QwkTextTest, TextHeldToThirtyTwoThousandBytes) {
  LineList l;
  for (int i = 0; i < 200; ++i) AppendLine(l, std::string(250, 'x'));  // 50200 bytes in all
  const std::string text = QwkText(l);
  ASSERT_EQ(text.size(), kMaxQwkText);
  // At 32000 bytes the cut falls inside a line: 127 lines of 251 bytes make 31877, leaving 123 for
  // the next. The last byte must still be the line end, so that line keeps 122 characters and its
  // E3h.
  EXPECT_EQ(text.back(), kE3);
  EXPECT_EQ(QwkBlocks(text.size()), 1 + 250);
}

TEST(QwkKludgeTest, OnlyFieldsLongerThanTheirSlotGoWholeAtTheTop) {
  const std::string s25(25, 's'), s26(26, 't'), s40(40, 'u');
  struct Case {
    const char* what;
    std::string to, from, subject;
    std::string head;
  };
  // A slot holds 25 characters, so 26 is the first length that needs a line of its own. The second
  // E3h after the last field is an empty line that parts the head from the text; with no long
  // field there is no head at all, not even that line.
  const Case cases[] = {
      {"every field fits", "ALL", "BOB", s25, ""},
      {"a subject of 26", "ALL", "BOB", s26, "Subject: " + s26 + kE3 + kE3},
      {"a subject of 40", "ALL", "BOB", s40, "Subject: " + s40 + kE3 + kE3},
      {"all three, in header order", s26, s26, s40,
       "To: " + s26 + kE3 + "From: " + s26 + kE3 + "Subject: " + s40 + kE3 + kE3},
  };
  for (const Case& c : cases) EXPECT_EQ(QwkKludgeLines(c.to, c.from, c.subject), c.head) << c.what;
}

TEST(QwkKludgeTest, TheHeadComesFirstAndCountsTowardsTheLimit) {
  const std::string head = QwkKludgeLines("ALL", "BOB", std::string(40, 'u'));
  // An empty message still gets its own E3h after the head.
  EXPECT_EQ(QwkText(list_of({}), head), head + kE3);
  EXPECT_EQ(QwkText(list_of({"Hi"}), head), head + "Hi" + kE3);
  LineList l;
  for (int i = 0; i < 200; ++i) AppendLine(l, std::string(250, 'x'));
  const std::string text = QwkText(l, head);
  // The head here is 9 + 40 + 2 = 51 bytes, and the total stays at the limit, so it is the body
  // that gives up the room.
  ASSERT_EQ(text.size(), kMaxQwkText);
  EXPECT_EQ(text.rfind(head, 0), 0u);
  EXPECT_EQ(text.back(), kE3);
}

TEST(QwkHeaderBlockTest, FieldsInTheirSlots) {
  QwkHeaderBlock q;
  q.status = '*';
  q.number = 1234567;
  q.date = "01-06-91";
  q.time = "21:05";
  q.to = "FIRST CALLER";
  q.from = "SYSOP";
  q.subject = "A subject of more than twenty-five characters";
  q.reference = 42;
  q.blocks = 3;
  q.conference = 300;
  const Bytes b = EncodeQwkHeaderBlock(q);
  const std::string s(b.begin(), b.end());
  ASSERT_EQ(s.size(), 128u);
  EXPECT_EQ(s.substr(0, 16), "*123456701-06-91");  // the number fills its slot, the date is not shifted
  EXPECT_EQ(s.substr(16, 5), "21:05");
  EXPECT_EQ(s.substr(21, 25), "FIRST CALLER             ");
  EXPECT_EQ(s.substr(46, 25), "SYSOP                    ");
  // The subject is cut at 25 characters with no terminator; shorter fields are padded with blanks.
  EXPECT_EQ(s.substr(71, 25), "A subject of more than tw");
  EXPECT_EQ(s.substr(96, 12), std::string(12, ' '));
  EXPECT_EQ(s.substr(108, 8), "42      ");
  EXPECT_EQ(s.substr(116, 6), "3     ");
  // The byte at 122 tells an active message (E1h) from an inactive one (E2h). The conference
  // follows in two bytes, low one first: 300 = 012Ch is stored as 2Ch 01h. The index files keep
  // just the low byte.
  EXPECT_EQ(b[122], 0xE1);
  EXPECT_EQ(b[123], 0x2C);
  EXPECT_EQ(b[124], 0x01);
  EXPECT_EQ(s.substr(125), "   ");
  q.active = false;
  EXPECT_EQ(EncodeQwkHeaderBlock(q)[122], 0xE2);
}

TEST(QwkBannerTest, ProducedByTheDoorPaddedToABlock) {
  const std::string b = QwkBanner("TELMOR", "1.00.bO");
  // Exactly one block, which is what puts the first message's header at block 2.
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(b.rfind("Produced by TELMOR 1.00.bO via The HARVEN Engine 1.00", 0), 0u);
  EXPECT_EQ(b.back(), ' ');
}

// Order matters in SetUp: the subboard file must exist before the list is loaded from it, and the
// writer is closed before the base is opened for reading. Messages are numbered from 1 as they are
// added, so Header(1) is messages[0].
class QwkMessageTest : public ExportTest {
 protected:
  // GEN holds: 1 to SYSOP; 2 to the caller, a reply to 1; 3 replying to an
  // identity that is gone; 4 with parent identity 1.
  void SetUp() override {
    ExportTest::SetUp();
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GEN")}).empty());
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("GEN")));
    std::vector<MessageSpec> messages(4);
    messages[0].to = "SYSOP";
    messages[1].to = test::kCallerName;
    // The link holds the parent's identity, 133, not its message number; ReplyReference has to
    // turn it into 1.
    messages[1].reply_to = 1 * 128 + 5;
    messages[2].reply_to = 999999;
    messages[3].reply_to = 1;
    for (auto& m : messages) {
      m.text = StoredText({"Hello"});
      ASSERT_NE(w.AddMessage(m), 0);
    }
    w.Close();
    Must(LoadSubboardList(list_, sys_));
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));
  }
  MessageHeader Header(int32_t number) {
    MessageHeader h;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_NE(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, number, 0)), 0);
    return h;
  }
};

TEST_F(QwkMessageTest, ReplyReferenceFindsTheParentByIdentity) {
  EXPECT_EQ(Must(ReplyReference(base_, Header(1))), 0);
  EXPECT_EQ(Must(ReplyReference(base_, Header(2))), 1);
  EXPECT_EQ(Must(ReplyReference(base_, Header(3))), 0);  // the parent is gone
  EXPECT_EQ(Must(ReplyReference(base_, Header(4))), 0);  // identity 1 or less: none
}

TEST_F(QwkMessageTest, SysopConversionInToWithoutPersonalEntry) {
  PacketFile dat(1024);
  ASSERT_TRUE(dat.Create(Work("MESSAGES.DAT")));
  // Written straight to the file, ahead of the first message, to fill block 1.
  dat.Write(QwkBanner("TELMOR", "1"));
  IndexFile area, personal;
  ASSERT_TRUE(area.Create(Work("300.NDX")));
  ASSERT_TRUE(personal.Create(Work("PERSONAL.NDX")));
  QwkOutput out(dat);
  out.personal = &personal;
  out.caller_name = test::kCallerName;
  out.sysop_name_conversion = true;
  out.sysop_name = "JOHN DOE";
  Must(WriteQwkMessage(base_, ' ', Header(1), 300, area, out));
  Must(WriteQwkMessage(base_, ' ', Header(2), 300, area, out));
  // Block 1 is the banner; each message then takes a header and one text block, 2 and 3 for the
  // first, 4 and 5 for the second.
  EXPECT_EQ(out.last_record, 5);
  // Only message 2 counts. Message 1 is for SYSOP and shows as JOHN DOE, and the caller bears
  // neither name.
  EXPECT_EQ(out.personal_count, 1);
  ASSERT_TRUE(dat.Close());
  ASSERT_TRUE(area.Finish());
  ASSERT_TRUE(personal.Finish());

  const auto msgs = test::ParseMessages(test::ReadFile(Work("MESSAGES.DAT")));
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].To(), "JOHN DOE");
  EXPECT_EQ(msgs[1].To(), test::kCallerName);
  EXPECT_EQ(msgs[1].Field(108, 8), "1");
  // The six bytes of text are filled up with 122 blanks to a whole block.
  EXPECT_EQ(msgs[0].text, "Hello" + std::string(1, kE3) + std::string(122, ' '));
  // Header blocks 2 and 4, conference 300 as its low byte 2Ch.
  EXPECT_EQ(test::ReadFile(Work("300.NDX")),
            std::string("\x00\x00\x00\x82\x2C\x00\x00\x00\x83\x2C", 10));
  // The personal entry repeats the area's record for block 4: 4 = 0.5 * 2^3, hence exponent 83h
  // and an empty mantissa.
  EXPECT_EQ(test::ReadFile(Work("PERSONAL.NDX")), std::string("\x00\x00\x00\x83\x2C", 5));
}

TEST_F(QwkMessageTest, ALongSubjectGetsItsKludgeLineOnlyWithTheExtension) {
  const std::string subject = "A subject of forty characters, all kept";
  ASSERT_EQ(subject.size(), 39u);
  MessageHeader h = Header(1);
  // Brings the subject to 40 characters, 15 more than the slot holds.
  h.subject = subject + "!";
  for (bool extensions : {true, false}) {
    PacketFile dat(1024);
    ASSERT_TRUE(dat.Create(Work("MESSAGES.DAT")));
    dat.Write(QwkBanner("TELMOR", "1"));
    IndexFile area;
    ASSERT_TRUE(area.Create(Work("001.NDX")));
    QwkOutput out(dat);
    out.extensions = extensions;
    Must(WriteQwkMessage(base_, ' ', h, 1, area, out));
    ASSERT_TRUE(dat.Close());
    ASSERT_TRUE(area.Finish());
    const auto msgs = test::ParseMessages(test::ReadFile(Work("MESSAGES.DAT")));
    // Both passes use the same file name, so one message here also shows that Create starts the
    // file afresh.
    ASSERT_EQ(msgs.size(), 1u);
    // The slot keeps the first 25 characters either way.
    EXPECT_EQ(msgs[0].Subject(), "A subject of forty charac");
    const std::string body = "Hello" + std::string(1, kE3);
    // With the head the text is 51 + 6 = 57 bytes, without it 6. Either fits one block, so the
    // header counts 2 blocks in both passes; the parsed text is longer by its padding and is
    // compared only as far as the expected part goes.
    const std::string text = extensions ? "Subject: " + subject + "!" + kE3 + kE3 + body : body;
    EXPECT_EQ(msgs[0].text.substr(0, text.size()), text) << extensions;
    EXPECT_EQ(msgs[0].Blocks(), QwkBlocks(text.size())) << extensions;
  }
}

TEST_F(QwkMessageTest, MessageToSysopIsPersonalOnlyForACallerNamedSysop) {
  PacketFile dat(1024);
  ASSERT_TRUE(dat.Create(Work("MESSAGES.DAT")));
  IndexFile area, personal;
  ASSERT_TRUE(area.Create(Work("001.NDX")));
  ASSERT_TRUE(personal.Create(Work("PERSONAL.NDX")));
  QwkOutput out(dat);
  out.personal = &personal;
  // The header will show JOHN DOE, yet the message must count as personal: the match is made on
  // the stored addressee, before the sysop's name is put in.
  out.caller_name = "SYSOP";
  out.sysop_name_conversion = true;
  out.sysop_name = "JOHN DOE";
  Must(WriteQwkMessage(base_, ' ', Header(1), 1, area, out));
  EXPECT_EQ(out.personal_count, 1);
  ASSERT_TRUE(dat.Close());
  ASSERT_TRUE(area.Finish());
  ASSERT_TRUE(personal.Finish());
}

}  // namespace
}  // namespace telmor
