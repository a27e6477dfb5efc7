/*
 * Runs the plain-text export over small message bases and reads back what it leaves: MESSAGES.TXT,
 * the last-read file, the counts it returns and the progress lines on the console. Each test
 * writes a subboard file and its bases first, then calls Export, which goes through all the
 * subboards listed. One test bypasses that and calls WriteTextMessage directly to pin the columns
 * of a single message. The last one injects file errors to keep a failed export apart from one
 * with nothing to send.
 */
#include "export/text_export.h"

#include "export/last_read.h"
#include "export/new_files.h"
#include "export_fixture.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::ExportTest;
using test::Lines;

// Export stores its counts in the two members, which start at 99 so that a count the export never
// sets cannot pass for a real 0 or 1.
class TextExportTest : public ExportTest {
 protected:
  int16_t Export() {
    return Must(ExportText(sys_, in_, caller_, exported_, mail_in_packet_));
  }
  std::vector<std::string> Text() const { return Lines(test::ReadFile(Work("MESSAGES.TXT"))); }
  uint16_t exported_ = 99;
  int32_t mail_in_packet_ = 99;
};

TEST_F(TextExportTest, MessageBlockColumnsAndNetworkMarks) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("ALPHA")));
  // A name of 25 leaves two blanks before the read count: 6 for the label + 25 + 2 = 33, the
  // offset checked below. The first line reaches the same offset with 12 characters and 21 blanks,
  // so the date and the read count line up.
  const std::string longest(25, 'W');
  // Marks go in ascending order, so message n carries mark n - 1 and the table of line ends below
  // can be indexed by it.
  for (uint16_t mark : {0, 1, 2}) {
    MessageSpec m;
    m.from = longest;
    m.to = "ALL";
    m.subject = "Marks";
    m.read_count = 4;
    m.network_mark = mark;
    m.text = StoredText({"first  ", "second"});
    ASSERT_NE(w.AddMessage(m), 0);
  }
  w.Close();
  Must(LoadSubboardList(list_, sys_));
  ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "ALPHA", kAllBaseFiles)));
  const char* ends[] = {"", "  [I]", "  [E]"};
  for (int32_t n = 1; n <= 3; ++n) {
    MessageHeader h;
    ASSERT_NE(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, n, 0)), 0);
    PacketFile out(kTextBufferSize);
    ASSERT_TRUE(out.Create(Work("ONE.TXT")));
    Must(WriteTextMessage(base_, h, out));
    ASSERT_TRUE(out.Close());
    const auto l = Lines(test::ReadFile(Work("ONE.TXT")));
    // The ten lines include an empty one at each end, which keep messages apart when they follow
    // one another in the packet.
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], "Msg # " + std::to_string(n) + " of 3" + std::string(21, ' ') +
                        "Date: Sun 01-06-91,  12:00 pm" + ends[n - 1]);
    EXPECT_EQ(l[2].find("Read: "), 33u);  // column 34
    EXPECT_EQ(l[2], "From: " + longest + "  Read: 4 times");
    EXPECT_EQ(l[3], "");
    EXPECT_EQ(l[4], "     To: ALL");
    EXPECT_EQ(l[5], "Subject: Marks");
    EXPECT_EQ(l[6], "");
    EXPECT_EQ(l[7], "first  ");  // the text as stored
    EXPECT_EQ(l[8], "second");
    EXPECT_EQ(l[9], "");
  }
}

TEST_F(TextExportTest, FileLayoutHeadingsAndLastRead) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA"), Area("BETA"), Area("GAMMA")}).empty());
  // Four messages with the caller's pointer at 1: messages 2 to 4 are new, which gives the 3
  // exported below.
  WriteBase("ALPHA", 4, 1);
  WriteBase("BETA", 2, 2);  // nothing new: no heading, nothing shown
  // GAMMA: its one new message is the caller's own, passed over.
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("GAMMA")));
  // The pointer of 0 makes the single message new, so it is dropped for its sender and not for
  // having been read.
  ASSERT_NE(w.AddMember(test::kCallerName, 0), 0);
  MessageSpec own;
  own.from = test::kCallerName;
  own.from_user = test::kCallerRecord;
  ASSERT_NE(w.AddMessage(own), 0);
  w.Close();

  EXPECT_EQ(Export(), kExportDone);
  EXPECT_EQ(exported_, 3);
  const auto t = Text();
  ASSERT_GE(t.size(), 8u);
  EXPECT_EQ(t[0], "");
  EXPECT_EQ(t[1], "");
  EXPECT_EQ(t[2], Centred("Created by TELMOR 1.00.bO via The LOMBAR Engine 1.00"));
  EXPECT_EQ(t[4], "");
  EXPECT_EQ(t[5], Centred("New Mail from TEST BBS"));
  EXPECT_EQ(t[6], "");
  EXPECT_EQ(t[7], "");
  EXPECT_EQ(t[8], "");
  EXPECT_EQ(t[9], Centred("ALPHA"));
  EXPECT_EQ(t[10], Centred("\xB0\xB1\xB2 ALPHA talk \xB2\xB1\xB0"));
  EXPECT_EQ(t[11], std::string(80, '\xC4'));
  // The first message shown is the one after the pointer, while the total still counts the whole
  // base.
  EXPECT_EQ(t[13].rfind("Msg # 2 of 4", 0), 0u);
  EXPECT_EQ(t.back(), " End of Messages");
  const std::string all = test::ReadFile(Work("MESSAGES.TXT"));
  EXPECT_EQ(all.find("BETA"), std::string::npos);
  EXPECT_NE(all.find(Centred("GAMMA")), std::string::npos);  // heading, no message
  const auto lr = LastRead();
  ASSERT_EQ(lr.size(), 1u);  // GAMMA gave nothing: no entry
  EXPECT_EQ(lr[0].subboard, 1);
  EXPECT_EQ(lr[0].last_message, 4);
  const std::string screen = CurrentConsole().Screen().Text();
  // The column just before these three blanks is the spinner's, and it stays blank because no
  // message was written; the mail test further down finds a dash there.
  EXPECT_NE(screen.find("Scanning GAMMA" + std::string(9, ' ') + "   0 Message(s) Exported"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("BETA"), std::string::npos);
}

TEST_F(TextExportTest, TheQwkExtensionLeavesTheTextPacketAsItIs) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  WriteLongSubjectBase("ALPHA");
  // Indexed by the extension setting: 0 without, 1 with.
  std::vector<std::string> files[2];
  for (bool extensions : {false, true}) {
    // The second run must find the same messages new, so this also relies on the first export
    // leaving the caller's pointer in the base alone.
    in_.qwk_extensions = extensions;
    EXPECT_EQ(Export(), kExportDone);
    for (const char* name : {"MESSAGES.TXT", "TOREADER.EXT", "DOOR.ID"})
      files[extensions].push_back(InWork(name) ? test::ReadFile(Work(name)) : "(none)");
  }
  EXPECT_EQ(files[1], files[0]);
  // No TOREADER.EXT in either run; the marker keeps an absent file distinct from an empty one.
  EXPECT_EQ(files[1][1], "(none)");
  EXPECT_NE(files[1][0].find("A subject that runs to forty characters."), std::string::npos);
  // E3h ends lines in QWK text and has no place in this format.
  EXPECT_EQ(files[1][0].find('\xE3'), std::string::npos);
}

TEST_F(TextExportTest, MailOnlyPacketHasNoLastReadFile) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("MAIL")}).empty());
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("MAIL")));
  ASSERT_NE(w.AddMember(test::kCallerName), 0);
  // Mail is chosen by its read count, not by a last-read pointer: the letter with 0 goes out, the
  // one with 2 does not. That is why a packet of mail alone has no pointers to record.
  for (int32_t read : {0, 2}) {
    MessageSpec m;
    m.to = test::kCallerName;
    m.read_count = read;
    ASSERT_NE(w.AddMessage(m), 0);
  }
  w.Close();
  EXPECT_EQ(Export(), kExportDone);
  EXPECT_EQ(exported_, 1);
  EXPECT_EQ(mail_in_packet_, 1);  // letter 2 was read already
  EXPECT_FALSE(InWork(kLastReadFileName));
  const std::string all = test::ReadFile(Work("MESSAGES.TXT"));
  EXPECT_NE(all.find(Centred("MAIL")), std::string::npos);
  EXPECT_NE(all.find("Msg # 1 of 2"), std::string::npos);
  EXPECT_EQ(all.find("Msg # 2 of 2"), std::string::npos);
  // The mail walk shows no spinner of its own: the column holds the
  // message writer's first step (its next one, in the same moment, is paced
  // away).
  EXPECT_NE(CurrentConsole().Screen().Text().find("Scanning MAIL" + std::string(9, ' ') +
                                           "-   1 Message(s) Exported"),
            std::string::npos)
      << CurrentConsole().Screen().Text();
}

TEST_F(TextExportTest, NothingNewAndUnwritableFile) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  WriteBase("ALPHA", 2, 2);
  EXPECT_EQ(Export(), kExportNothingNew);
  // Even with nothing new the text file is finished with its closing line; the return value alone
  // tells the caller there is nothing to send.
  EXPECT_EQ(Text().back(), " End of Messages");

  // Pointer 0 makes both messages new again, so that the result below can come only from the
  // injected error.
  WriteBase("ALPHA", 2, 0);
  {
    test::ScriptedFaults faults({{FileOp::kOpen, "MESSAGES.TXT", kDosAccessDenied}});
    test::FaultGuard guard(faults);
    EXPECT_EQ(Export(), kExportMessagesFailed);
  }
  // A failed export must not report messages as exported.
  EXPECT_EQ(exported_, 0);

  // A pointer file that cannot be made or written is an error, never
  // "nothing new" nor a packet that went out short.
  for (FileOp op : {FileOp::kOpen, FileOp::kWrite}) {
    // Rebuilt for each pass so that there are new messages, and with them a pointer to write;
    // otherwise the fault on that file would never be reached.
    WriteBase("ALPHA", 2, 0);
    test::ScriptedFaults pointers({{op, "LASTREAD.TLM", kDosAccessDenied}});
    test::FaultGuard guard(pointers);
    EXPECT_EQ(Export(), kExportMessagesFailed);
  }
}

}  // namespace
}  // namespace telmor
