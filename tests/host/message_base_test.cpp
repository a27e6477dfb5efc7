/*
 * Checks how a message base is opened and closed, how headers are found through the number and
 * identity indexes, how posting and mail chains are walked, and how a text is put together from
 * its blocks. Most tests write a GEN base with the writers, load the area list and open the base
 * into base_, in that order, since the base is found through the list. Damage is made by poking
 * single links in the files, to show that a walk ends instead of running on. Byte offsets are
 * written out as numbers, so that a moved field is noticed.
 */
#include "host/message_base.h"

#include "host/message_area_fixture.h"
#include "support/status_support.h"

namespace telmor {
namespace {

// WriteGen has to run before OpenGen, which loads the list that WriteGen stored and opens the
// files it made.
class MessageBaseTest : public test::MessageAreaTest {
 protected:
  // GEN with a subboard entry, a base header and the messages given.
  void WriteGen(const std::vector<MessageSpec>& messages, BaseHeader header = {}) {
    // MAIL is listed although no files are made for it here; one test needs an area whose base
    // cannot be opened.
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GEN"), Area("MAIL")}).empty());
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("GEN"), header));
    for (const MessageSpec& m : messages) ASSERT_NE(w.AddMessage(m), 0);
  }
  void OpenGen() {
    Must(LoadSubboardList(list_, sys_));
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));
  }
  static MessageSpec Numbered(int32_t number, int32_t id = 0) {
    MessageSpec m;
    m.number = number;
    m.id = id;
    m.subject = "Message " + std::to_string(number);
    return m;
  }
};

TEST_F(MessageBaseTest, OpensABaseAndItsHeaderRefreshesTheEntry) {
  BaseHeader h;
  h.access_level = 40;
  h.read_attributes = 1u << 2;
  h.write_attributes = 1u << 5;
  h.title = "General discussion";
  h.moderator = "ANNE";
  h.pack = 1;
  WriteGen({Numbered(1), Numbered(2)}, h);
  OpenGen();
  const MessageBase& b = base_;
  EXPECT_EQ(b.name, "GEN");
  EXPECT_TRUE(b.header_file.open && b.text_file.open && b.member_file.open);
  EXPECT_EQ(b.header_file.assigned_path, "T:\\MSGS\\GEN.HDR");
  EXPECT_EQ(b.header.message_count, 2);
  EXPECT_EQ(b.header.lowest, 1);
  EXPECT_EQ(b.header.highest, 2);
  EXPECT_EQ(b.header.last_number, 2);
  EXPECT_EQ(b.header.pack, 1);
  // The area was listed with the title "GEN talk". Opening the base copies title, levels,
  // attributes and moderator from the base header into the loaded entry, while the data path stays
  // the entry's own.
  const SubboardEntry* e = FindSubboardEntry(list_, "GEN");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->title, "General discussion");
  EXPECT_EQ(e->access_level, 40);
  EXPECT_EQ(e->read_attributes, 1u << 2);
  EXPECT_EQ(e->write_attributes, 1u << 5);
  EXPECT_EQ(e->moderator, "ANNE");
  EXPECT_EQ(e->data_path, "T:\\MSGS\\");
  EXPECT_EQ(e->record_number, 1);

  // The base header as the file holds it.
  const std::string raw = test::ReadFile(Stem("GEN") + ".HDR");
  // The base header starts at byte 12, after the shared file header; its first two bytes are the
  // access level, 0x28 = 40.
  EXPECT_EQ(raw.substr(12 + 0, 2), std::string("\x28\x00", 2));
  // Texts are stored with a length byte in front: "General discussion" has 18 = 0x12 characters.
  EXPECT_EQ(raw.substr(12 + 6, 3), std::string("\x12Ge", 3));
  EXPECT_EQ(raw.substr(12 + 47, 3), std::string("\x04" "AN", 3));
  EXPECT_EQ(raw[12 + 82], 1);
  EXPECT_EQ(raw.substr(12 + 83, 4), std::string("\x02\x00\x00\x00", 4));
  // The write attributes, 1 << 5 = 0x20, lowest byte first.
  EXPECT_EQ(raw.substr(12 + 108, 4), std::string("\x20\x00\x00\x00", 4));

  // A change on disk shows after ReadBaseHeader.
  Poke(Stem("GEN") + ".HDR", 12 + 83, 7);
  // The poke went straight to the file, so base_.header still says 2 until it is read again.
  Must(ReadBaseHeader(base_));
  EXPECT_EQ(base_.header.message_count, 7);
}

TEST_F(MessageBaseTest, OpenFailsForAMissingFileOrSubboard) {
  WriteGen({Numbered(1)});
  Must(LoadSubboardList(list_, sys_));
  EXPECT_FALSE(Must(OpenMessageBase(base_, sys_, list_, "NOWHERE", kAllBaseFiles)));
  // The member file is the last of the three to be opened, so the header and text files are
  // already open when it fails.
  std::remove((Stem("GEN") + ".MBR").c_str());
  EXPECT_FALSE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));
  EXPECT_TRUE(base_.header_file.open);  // the caller closes the base
  EXPECT_TRUE(base_.text_file.open);
  CloseMessageBase(base_);
  EXPECT_FALSE(base_.header_file.open);
  // The missing member file does not matter when the flags do not ask for it.
  EXPECT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kHeaderFile | kTextFile)));
  // The MAIL base has no files: opening its header closes GEN first.
  EXPECT_FALSE(Must(OpenMessageBase(base_, sys_, list_, "MAIL", kAllBaseFiles)));
  EXPECT_FALSE(base_.header_file.open);
  EXPECT_FALSE(base_.text_file.open);
}

TEST_F(MessageBaseTest, AScopeClosesTheBaseItOpenedAlsoWhenTheOpenFailedHalfway) {
  WriteGen({Numbered(1)});
  Must(LoadSubboardList(list_, sys_));
  // Descriptors of the whole process are counted, so a file left open shows even when no object
  // refers to it any more.
  const size_t before = test::OpenDescriptors();
  {
    BaseScope scope(sys_, list_, "GEN", kAllBaseFiles);
    EXPECT_TRUE(scope.Opened());
    EXPECT_TRUE(scope.Base().member_file.open);
    EXPECT_GT(test::OpenDescriptors(), before);
  }
  EXPECT_EQ(test::OpenDescriptors(), before);
  std::remove((Stem("GEN") + ".MBR").c_str());
  {
    // The header and text files opened before the member file failed.
    BaseScope scope(sys_, list_, "GEN", kAllBaseFiles);
    // A failed open still leaves files for the scope to close; the count after the block shows
    // that it did.
    EXPECT_FALSE(scope.Opened());
    EXPECT_TRUE(scope.Base().header_file.open);
  }
  EXPECT_EQ(test::OpenDescriptors(), before);
}

TEST_F(MessageBaseTest, TwoBasesStayOpenSideBySide) {
  WriteGen({Numbered(1), Numbered(2)});
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("MAIL")));
  ASSERT_NE(w.AddMessage(Numbered(7)), 0);
  w.Close();
  OpenGen();
  MessageBase mail;
  ASSERT_TRUE(Must(OpenMessageBase(mail, sys_, list_, "MAIL", kAllBaseFiles)));
  EXPECT_TRUE(base_.header_file.open && base_.member_file.open);
  EXPECT_EQ(base_.header.highest, 2);
  EXPECT_EQ(mail.header.highest, 7);
  // Number 2 is in GEN alone and number 7 in MAIL alone, so a lookup that went to the wrong base
  // would show.
  MessageHeader h;
  EXPECT_NE(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, 2, 0)), 0);
  EXPECT_EQ(Must(ReadHeaderByNumber(mail, h, HeaderIndex::kNumber, 2, 0)), 0);
  EXPECT_NE(Must(ReadHeaderByNumber(mail, h, HeaderIndex::kNumber, 7, 0)), 0);
  EXPECT_EQ(h.subject, "Message 7");
}

TEST_F(MessageBaseTest, HeadersLieAtTheirOffsets) {
  // The four bytes of this identity all differ, so a wrong byte order cannot pass. The number 1029
  // = 0x0405 does the same for its two low bytes.
  MessageSpec m = Numbered(1029, 0x01020304);
  m.from = "ANNE";
  m.from_user = 3;
  m.to = "BOB";
  m.hour = 14;
  m.minute = 30;
  m.date = {91, 3, 15};
  m.read_count = 2;
  m.network_mark = 1;
  m.text = StoredText({"Hi"});
  WriteGen({m, Numbered(1030)});
  const std::string raw = test::ReadFile(Stem("GEN") + ".HDR");
  // The offsets below count from the start of record 1.
  const size_t h = static_cast<size_t>(HeaderOffset(1));
  EXPECT_EQ(raw.substr(h + 1, 4), std::string("\x05\x04\x00\x00", 4));  // 1029
  EXPECT_EQ(raw.substr(h + 5, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(raw.substr(h + 17, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(raw.substr(h + 21, 5), std::string("\x04" "ANNE", 5));
  EXPECT_EQ(raw[h + 47], 3);
  EXPECT_EQ(raw.substr(h + 51, 4), std::string("\x03" "BOB", 4));
  // Hour 14, minute 30, then the date as year 91, month 3 and day 15, one byte each.
  EXPECT_EQ(raw.substr(h + 122, 5), std::string("\x0E\x1E\x5B\x03\x0F", 5));
  EXPECT_EQ(raw[h + 127], 2);
  // Message 1030 was added after this one, and this header still names it: the link to the next
  // message is part of the finished record.
  EXPECT_EQ(raw.substr(h + 202, 4), std::string("\x06\x04\x00\x00", 4));  // next: 1030
  EXPECT_EQ(raw.substr(h + 234, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(raw.substr(h + 236, 4), std::string("\x02\x00\x00\x00", 4));  // its record
  // 1029 mod 1024 = 5: entry 5 of the number index holds record 1.
  EXPECT_EQ(raw.substr(140 + 4 * 5, 4), std::string("\x01\x00\x00\x00", 4));
  // The identity index follows the 1024 entries of the number index: 140 + 4 * 1024 = 4236. The
  // slot here is 0x304 = 772, the low ten bits of the identity.
  EXPECT_EQ(raw.substr(4236 + 4 * (0x01020304 % 1024), 4), std::string("\x01\x00\x00\x00", 4));

  OpenGen();
  MessageHeader got;
  ASSERT_EQ(Must(ReadHeaderByNumber(base_, got, HeaderIndex::kNumber, 1029, 0)), 1);
  EXPECT_EQ(got.from, "ANNE");
  EXPECT_EQ(got.to, "BOB");
  EXPECT_EQ(got.subject, "Message 1029");
  EXPECT_EQ(got.date, (std::array<uint8_t, 3>{91, 3, 15}));
  EXPECT_EQ(got.next_number, 1030);
  EXPECT_EQ(got.next_hint, 2);
  EXPECT_EQ(got.id, 0x01020304);
}

TEST_F(MessageBaseTest, FindsHeadersByNumberAndIdentity) {
  // Numbers 5, 1029 and 2053 share a chain, stored as 2053 -> 1029 -> 5.
  // So do the identities 2053, 1029 and 5 (records 1, 2, 3).
  WriteGen({Numbered(5, 2053), Numbered(1029, 1029), Numbered(2053, 5), Numbered(6, 6)});
  // The numbers were added rising and the identities falling, yet both chains run from the highest
  // key to the lowest. The order comes from the keys and not from the order of posting.
  const std::string raw = test::ReadFile(Stem("GEN") + ".HDR");
  EXPECT_EQ(raw.substr(140 + 4 * 5, 4), std::string("\x03\x00\x00\x00", 4));  // head: 2053
  OpenGen();

  struct Case {
    const char* what;
    HeaderIndex index;
    int32_t key;
    // A record number to try before the index; 0 means none. A wrong, negative or too large hint
    // must cost nothing but the try: the index still gives the answer.
    int32_t hint;
    // The record number found, or 0. Key 3077 is 3 * 1024 + 5, so it falls in slot 5 as well, but
    // no message has it.
    int32_t expect;
  } cases[] = {
      {"number, no hint", HeaderIndex::kNumber, 5, 0, 1},
      {"number, deep in the chain", HeaderIndex::kNumber, 1029, 0, 2},
      {"number, the right hint", HeaderIndex::kNumber, 1029, 2, 2},
      {"number, a hint at another message", HeaderIndex::kNumber, 1029, 4, 2},
      {"number, a negative hint", HeaderIndex::kNumber, 2053, -7, 3},
      {"number, a hint beyond the file", HeaderIndex::kNumber, 6, 999, 4},
      {"number, absent in a full chain", HeaderIndex::kNumber, 3077, 0, 0},
      {"number, absent below the chain", HeaderIndex::kNumber, 1, 0, 0},
      {"identity", HeaderIndex::kIdentity, 2053, 0, 1},
      {"identity, last of its chain", HeaderIndex::kIdentity, 5, 0, 3},
      {"identity, the right hint", HeaderIndex::kIdentity, 6, 4, 4},
  };
  for (const Case& c : cases) {
    MessageHeader h;
    EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, c.index, c.key, c.hint)), c.expect) << c.what;
    if (c.expect != 0) {
      // The key is compared with the field that belongs to the index, since the same value can be
      // a number in one record and an identity in another: 5 is the number of record 1 and the
      // identity of record 3.
      EXPECT_EQ(c.index == HeaderIndex::kNumber ? h.number : h.id, c.key) << c.what;
    }
  }

  // A hint that holds the key is taken without the index: with the chain
  // head gone, only the hint still finds the message.
  Poke(Stem("GEN") + ".HDR", 140 + 4 * 5, 0);
  MessageHeader h;
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, 1029, 2)), 2);
  // Without a hint the search starts at the emptied slot, so the message is not found although its
  // record is intact.
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, 1029, 0)), 0);
}

TEST_F(MessageBaseTest, AMissSaysWhatTheBufferHolds) {
  // Identities 3077 and 2053 in slot 5, both above the sought 5.
  WriteGen({Numbered(1, 3077), Numbered(2, 2053)});
  OpenGen();
  MessageHeader h;
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kIdentity, 5, 0)), 0);
  // The search read 3077 and then 2053 into the caller's buffer before the chain ended. A caller
  // must go by the returned 0 and not by what h holds.
  EXPECT_EQ(h.id, 2053);  // the chain's last record
  EXPECT_EQ(h.number, 2);

  // An empty chain reads nothing: the buffer keeps its old contents.
  MessageHeader untouched;
  untouched.subject = "old";
  // No message has a number that falls in slot 77, so there is no record to read.
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, untouched, HeaderIndex::kNumber, 77, 0)), 0);
  EXPECT_EQ(untouched.subject, "old");
}

// In C++ -3 % 1024 is -3, which would put the entry at 140 - 12 = 128, in front of the number
// index. Adding 1024 gives slot 1021. INT32_MIN is a multiple of 1024 and gives 0.
TEST_F(MessageBaseTest, NegativeKeysUseTheirRemainderMadeNonNegative) {
  EXPECT_EQ(IndexSlot(0), 0);
  EXPECT_EQ(IndexSlot(1023), 1023);
  EXPECT_EQ(IndexSlot(1024), 0);
  EXPECT_EQ(IndexSlot(-1), 1023);
  EXPECT_EQ(IndexSlot(-1024), 0);
  EXPECT_EQ(IndexSlot(-1025), 1023);
  EXPECT_EQ(IndexSlot(INT32_MIN), 0);
  EXPECT_EQ(IndexEntryOffset(HeaderIndex::kNumber, -3), 140 + 4 * 1021);
  EXPECT_EQ(IndexEntryOffset(HeaderIndex::kIdentity, -3), 4236 + 4 * 1021);

  WriteGen({Numbered(1, -3)});
  const std::string before = test::ReadFile(Stem("GEN") + ".HDR");
  EXPECT_EQ(before.substr(4236 + 4 * 1021, 4), std::string("\x01\x00\x00\x00", 4));
  OpenGen();
  MessageHeader h;
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kIdentity, -3, 0)), 1);
  // -1027 + 2048 = 1021, the slot of -3. The search meets that record and must refuse it by
  // comparing the whole key.
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kIdentity, -1027, 0)), 0);
}

TEST_F(MessageBaseTest, ALoopInAnIndexChainEndsTheSearch) {
  WriteGen({Numbered(5), Numbered(1029), Numbered(2053)});
  // The chain 2053 -> 1029 -> 5: record 1 (number 5) links back to the head.
  Poke(Stem("GEN") + ".HDR", HeaderOffset(1) + 9, 3);
  OpenGen();
  MessageHeader h;
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, 1, 0)), 0);
  // Number 5 is matched in record 1 before that record's bad link would be followed.
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, 5, 0)), 1);
  // A link past the end of the file ends it too.
  Poke(Stem("GEN") + ".HDR", HeaderOffset(1) + 9, 500);
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, 1, 0)), 0);
}

TEST_F(MessageBaseTest, WalksThePostingOrderToALoopAndNoFurther) {
  WriteGen({Numbered(1), Numbered(2), Numbered(3), Numbered(4)});
  // Message 3 names message 2 as its next, with a hint at record 2.
  Poke(Stem("GEN") + ".HDR", HeaderOffset(3) + 202, 2);
  // Offset 202 holds the number of the next message and offset 236 the record where it is
  // expected.
  Poke(Stem("GEN") + ".HDR", HeaderOffset(3) + 236, 2);
  OpenGen();
  std::vector<int32_t> seen;
  MessageChain chain(base_, ChainLink::kPosting, base_.header.lowest);
  MessageHeader h;
  // Next gives 0 at the end of the walk. Here message 3 leads back to record 2, which the walk has
  // already given, so 3 is the last one seen.
  for (int32_t n; (n = Must(chain.Next(h))) != 0;) seen.push_back(h.number);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  // A walk that has ended stays ended.
  EXPECT_EQ(Must(chain.Next(h)), 0);

  // Undamaged, the walk reaches the last message and stops at next 0.
  Poke(Stem("GEN") + ".HDR", HeaderOffset(3) + 202, 4);
  // With the hint at 0, message 4 has to be found through the number index.
  Poke(Stem("GEN") + ".HDR", HeaderOffset(3) + 236, 0);
  seen.clear();
  // A new chain is needed, because the first one has already ended.
  MessageChain whole(base_, ChainLink::kPosting, 1);
  for (int32_t n; (n = Must(whole.Next(h))) != 0;) seen.push_back(h.number);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(MessageBaseTest, WalksAMailChain) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("MAIL")}).empty());
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("MAIL")));
  // BOB needs a member record: it holds the first and last mail numbers from which his chain is
  // entered.
  ASSERT_NE(w.AddMember("BOB"), 0);
  for (const char* to : {"BOB", "ANNE", "BOB", "BOB"}) {
    MessageSpec m;
    m.to = to;
    ASSERT_NE(w.AddMessage(m), 0);
  }
  w.Close();
  Must(LoadSubboardList(list_, sys_));
  ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "MAIL", kAllBaseFiles)));
  MemberRecord bob;
  ASSERT_NE(Must(FindMember(base_, "BOB", bob)), 0);
  EXPECT_EQ(bob.FirstMail(), 1);
  EXPECT_EQ(bob.LastMail(), 4);
  std::vector<int32_t> seen;
  MessageChain chain(base_, ChainLink::kMail, bob.FirstMail());
  MessageHeader h;
  for (int32_t n; (n = Must(chain.Next(h))) != 0;) seen.push_back(h.number);
  // Message 2 is to ANNE, so BOB's chain goes from 1 straight to 3.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4}));
}

// Reads texts through their block chain alone: the base gets text blocks but no message header.
class MessageTextReadTest : public MessageBaseTest {
 protected:
  // The stored text as one message's block chain; returns the lines read.
  std::vector<std::string> Read(const std::string& stored) {
    // A test may call this many times on the same files, so the base left open by the call before
    // is closed before they are written anew.
    CloseMessageBase(base_);
    // Called for the subboard entry; the base it makes is created again below, this time with the
    // text.
    WriteGen({});
    BaseWriter w;
    EXPECT_TRUE(w.Create(Stem("GEN")));
    // Kept so that a test can read the same text again, or read it after damaging a block.
    first_ = w.WriteText(stored);
    w.Close();
    OpenGen();
    LineList list;
    Must(ReadMessageText(base_, first_, list, true));
    return list.lines;
  }
  int32_t first_ = 0;
};

TEST_F(MessageTextReadTest, ReadsLinesAcrossBlocks) {
  const std::string a250(250, 'a');
  // A block holds 250 characters of stored text, and the lengths are chosen around that. With 248
  // letters and then "\x01\x06w", the run code and its count end the first block and the w opens
  // the second; the reader must join the two parts before it unpacks the line.
  struct Case {
    const char* what;
    std::string stored;
    // In the packed case 0xE2 is 0x80 + 'b' and gives a space and a b. A run count of 0 gives 13
    // characters; a count byte of 13 would itself read as the carriage return that ends a line.
    std::vector<std::string> expect;
  } cases[] = {
      {"two lines", StoredText({"one", "two"}), {"one", "two"}},
      {"an unterminated last part is dropped", "one\rtwo", {"one"}},
      {"a 250-character piece, then a carriage return", a250 + "\r" + "next\r", {a250, "next"}},
      {"a line across blocks", std::string(245, 'b') + std::string(8, 'c') + "\r",
       {std::string(245, 'b') + std::string(8, 'c')}},
      {"a stored line beyond 255 is cut", std::string(300, 'd') + "\rend\r",
       {std::string(255, 'd'), "end"}},
      {"packed lines are unpacked", StoredText({"\x02" "a\xE2", std::string("\x01\x00x", 3)}),
       {"a b", std::string(13, 'x')}},
      {"a run code in the first block's part of a line across blocks",
       std::string(240, 'b') + "\x01\x05z" + std::string(10, 'c') + "\r",
       {std::string(240, 'b') + "zzzzz" + std::string(10, 'c')}},
      {"a run code in the second block's part", std::string(248, 'b') + "cc\x01\x04y\r",
       {std::string(248, 'b') + "ccyyyy"}},
      {"a run code cut by the end of a block", std::string(248, 'b') + "\x01\x06w\r",
       {std::string(248, 'b') + "wwwwww"}},
      {"a run code in a line of the second block alone", std::string(249, 'a') + "\rx\x01\x03q\r",
       {std::string(249, 'a'), "xqqq"}},
      {"empty lines", "\r\r", {"", ""}},
      {"no text", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.stored), c.expect) << c.what;
    CloseMessageBase(base_);
  }
}

TEST_F(MessageTextReadTest, KeepsEveryLineOfALongText) {
  std::vector<std::string> lines;
  for (int i = 0; i < 450; ++i) lines.push_back("line " + std::to_string(i));
  EXPECT_EQ(Read(StoredText(lines)), lines);
  // A second text goes after the first when the list is not new.
  LineList list;
  // The last argument says whether the list starts anew: true drops the lines already in it, false
  // adds to them. Hence 450, then 900, then 450 again.
  Must(ReadMessageText(base_, first_, list, true));
  Must(ReadMessageText(base_, first_, list, false));
  EXPECT_EQ(list.Count(), 900u);
  Must(ReadMessageText(base_, first_, list, true));
  EXPECT_EQ(list.Count(), 450u);
}

TEST_F(MessageTextReadTest, ALoopInTheBlockChainEndsTheText) {
  std::string stored;
  // 249 letters and a carriage return fill one block of 250, so line i + 1 lies alone in block i +
  // 1 and a lost block is a lost line.
  for (int i = 0; i < 3; ++i) stored += std::string(249, static_cast<char>('a' + i)) + "\r";
  ASSERT_EQ(Read(stored).size(), 3u);
  CloseMessageBase(base_);
  // Block 3 links back to block 1.
  Poke(Stem("GEN") + ".MSG", BlockOffset(3) + 252, 1);
  Must(LoadSubboardList(list_, sys_));
  ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));
  LineList list;
  Must(ReadMessageText(base_, first_, list, true));
  // The text of block 3 is still given; the walk ends when its link leads to a block already read.
  EXPECT_EQ(list.lines, (std::vector<std::string>{std::string(249, 'a'), std::string(249, 'b'),
                                                  std::string(249, 'c')}));
  // A link past the end of the file ends the text as well.
  Poke(Stem("GEN") + ".MSG", BlockOffset(2) + 252, 77);
  Must(ReadMessageText(base_, first_, list, true));
  // Block 2 now links to 77 in a file of three blocks, so the lines of blocks 1 and 2 remain and
  // the third is out of reach.
  EXPECT_EQ(list.Count(), 2u);
}

TEST_F(MessageBaseTest, IsFromCallerNeedsRecordAndExactName) {
  // The caller's record number comes from the system configuration and the name from the user
  // record; both must agree with the header.
  PutI32(sys_.record, cfg::kCurrentUserRecord, 2);
  UserRecord caller;
  PutText(caller.raw, user::kName, user::kNameWidth, "FIRST CALLER");
  // Each refused case differs from the first in one thing: the record number, the case of the
  // letters, or a missing last letter.
  struct Case {
    int32_t from_user;
    const char* from;
    bool expect;
  } cases[] = {
      {2, "FIRST CALLER", true},
      {3, "FIRST CALLER", false},
      {2, "First Caller", false},
      {2, "FIRST CALLE", false},
  };
  for (const Case& c : cases) {
    MessageHeader h;
    h.from_user = c.from_user;
    h.from = c.from;
    EXPECT_EQ(IsFromCaller(sys_, h, caller), c.expect) << c.from_user << " " << c.from;
  }
}

}  // namespace
}  // namespace telmor
