// Posting primitives: packed lines, stored lines, identities, index inserts
// and removals, text chains.
#include "host/line_packing.h"
#include "host/message_index.h"
#include "host/message_store.h"

#include <gtest/gtest.h>

#include "host/base_check.h"
#include "host/message_area_fixture.h"
#include "support/status_support.h"

namespace telmor::test {
namespace {

// Taking integers keeps codes above 127 and codes beside letters readable; a hex escape in a
// literal would swallow following letters such as b or e as further digits.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST(PackLineTest, TheTwoStoredExamplesByteForByte) {
  EXPECT_EQ(PackLine("the the the"), bytes({6, 0x1C, 0x9C, 0x9C}));
  const std::string run = std::string(200, 'x') + " y";
  // The 202 characters become five bytes: the run code 1, the count 200 and the repeated
  // character, then the blank and the y unchanged.
  EXPECT_EQ(PackLine(run), bytes({1, 200, 'x', ' ', 'y'}));
}

TEST(PackLineTest, UnpackingGivesEveryLineBack) {
  // Only the round trip is judged here, not the packed form. The lengths matter: a run of 13 has a
  // count equal to the code of CR, a run of 32 one equal to a blank, and 255 is the largest count
  // one byte holds.
  const std::vector<std::string> lines = {
      "",
      "plain words with blanks",
      "the you and ing CR on ^Z",
      std::string(13, '-') + " thirteen dashes",
      std::string(255, '='),
      "ends in a blank ",
      "   leading blanks and  double  blanks",
      bytes({'c', 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, ' ', 'h', 'i'}),
      bytes({'a', 7, ' ', 'b', 'e', 's'}),
      "aaaa",
      "aaaaa",
      std::string(32, 'q') + " count byte is a blank",
      std::string(20, ' ') + "x",
      bytes({0x1C, 0x1C, 0x1C, 0x1C, 'x'}),
  };
  for (const std::string& l : lines) EXPECT_EQ(UnpackLine(PackLine(l)), l) << l;
}

// Bytes the reader takes as codes: byte 1 (a run code), and a first byte in
// 2..6 (a flags byte).
TEST(StoredLineTest, LinesWithCodeBytesReadBackAsNearAsTheFormatAllows) {
  struct Case {
    std::string line;
    std::string read_back;
  };
  // A byte 1 is lost wherever it stands, so five of them read back as an empty line. A leading 2,
  // 3 or 6 survives in these cases, while the leading pair 4, 5 is dropped and the text after it
  // kept.
  const std::vector<Case> cases = {
      {bytes({1, 'P', 'I', 'D', ':', ' ', 'x'}), "PID: x"},
      {bytes({'a', 1, 'b'}), "ab"},
      {bytes({'a', 2, 'b'}), bytes({'a', 2, 'b'})},
      {bytes({2, 'x', 'y'}), bytes({2, 'x', 'y'})},
      {bytes({3, 't', 'h', 'e'}), bytes({3, 't', 'h', 'e'})},
      {bytes({6, 'a', 'b', 'c', 'd'}), bytes({6, 'a', 'b', 'c', 'd'})},
      {bytes({4, 5, 0xC4, 'x'}), bytes({0xC4, 'x'})},
      {bytes({1, 1, 1, 1, 1}), ""},
  };
  for (bool pack : {false, true}) {
    for (const Case& c : cases) {
      const std::string stored = StoredLine(c.line, pack);
      // Stored without packing, a line may hold no byte 1, since the reader would take it for a
      // run. With packing the byte is allowed, because PackLine writes it as a run code itself.
      EXPECT_EQ(stored.find('\x01') == std::string::npos || pack, true);
      EXPECT_EQ(UnpackLine(stored), c.read_back) << "pack " << pack << " line " << c.line;
    }
  }
  // A plain line that needs no care is stored as it stands.
  EXPECT_EQ(StoredLine("hello there", false), "hello there");
  EXPECT_EQ(StoredLine("hello there", true), PackLine("hello there"));
}

TEST(MessageIdTest, FifteenthOfMarch1991AndYearsThatSetTheTopBit) {
  MessageHeader h;
  h.date = {91, 3, 15};
  h.hour = 14;
  h.minute = 30;
  // The expected value is a sum of shifted fields: (91 - 87) << 27, month 3 << 23, day 15 << 18,
  // hour 14 << 13, minute 30 << 7, and the given 5 in the low seven bits.
  EXPECT_EQ(static_cast<uint32_t>(MessageIdWith(h, 5)), 0x21BDCF05u);
  h.date = {103, 3, 15};  // (103 - 87) = 16: bit 31 set, the value negated
  const int32_t id = MessageIdWith(h, 5);
  EXPECT_GT(id, 0);
  // Here 16 << 27 is 0x80000000, which is negative as a signed 32-bit value. Negating it keeps the
  // identity above zero, and negating once more brings the fields back for the comparison.
  EXPECT_EQ(static_cast<uint32_t>(-id), 0x81BDCF05u);
  h.date = {91, 3, 15};
  MessageBase base;
  for (int i = 0; i < 50; ++i) {
    const int32_t r = MessageId(base, h);
    // The low seven bits are masked off because MessageId chooses them itself; the date, hour and
    // minute above them must come out the same in each of the 50 calls.
    EXPECT_EQ(r & ~127, 0x21BDCF00);
  }
}

class PostingTest : public MessageAreaTest {
 protected:
  // The order matters: the subboard file and the base must be on disk, and the writer closed,
  // before the list is loaded and the base opened through the code under test. The ASSERT macros
  // need a function returning void.
  void Open(const BaseHeader& header = {}) {
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GEN")}).empty());
    ASSERT_TRUE(writer_.Create(Stem("GEN"), header));
    writer_.Close();
    Must(LoadSubboardList(list_, sys_));
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));
  }
  // The keys of one index chain, head first.
  std::vector<int32_t> Chain(HeaderIndex index, int32_t key) {
    std::vector<int32_t> keys;
    MessageHeader h;
    // The key only selects the slot, key % 1024, so 5 also lists 1029 and 2053. The limit of 50
    // keys ends the walk if a faulty insert has made the chain loop.
    for (int32_t r = Must(ReadIndexEntry(base_, index, key)); r != 0 && keys.size() < 50;) {
      Must(ReadHeaderRecord(base_, r, h));
      keys.push_back(index == HeaderIndex::kNumber ? h.number : h.id);
      r = index == HeaderIndex::kNumber ? h.number_chain_next : h.identity_chain_next;
    }
    return keys;
  }
  // The header is local, so a caller cannot see whether its number or identity was moved. Tests
  // that check a moved key call InsertHeader directly and look at their own header afterwards.
  int32_t Insert(int32_t number, int32_t id) {
    MessageHeader h;
    h.number = number;
    h.id = id;
    return Must(InsertHeader(base_, h, 0));
  }
  int32_t FreeCount(SharedFile& f) {
    Must(ReadFileHeader(f));
    int32_t n = 0;
    Bytes mark(6, 0);
    // Each free record holds the number of the next one in the four bytes at offset 2. On a
    // looping chain the count stops at one more than the records in the file, a value no sound
    // chain can reach.
    for (int32_t r = f.header.first_free; r != 0 && n <= Must(RecordCount(f)); ++n) {
      Must(ReadAt(f, mark.data(), RecordOffset(f, r), 6));
      r = GetI32(mark, 2);
    }
    return n;
  }
  BaseWriter writer_;
};

TEST_F(PostingTest, InsertsKeepEveryChainDescendingAndMoveCollidingKeys) {
  Open();
  // Slot 5 of the number index: 1029, then 5 at the end, 2053 at the head,
  // 1029 again (moves up to 1030, slot 6).
  EXPECT_NE(Insert(1029, 700), 0);
  EXPECT_NE(Insert(5, 600), 0);
  EXPECT_NE(Insert(2053, 800), 0);
  EXPECT_EQ(Chain(HeaderIndex::kNumber, 5), (std::vector<int32_t>{2053, 1029, 5}));
  MessageHeader h;
  h.number = 1029;
  h.id = 900;
  // InsertHeader writes the key it settled on back into the header. A taken number steps up, from
  // 1029 to 1030, whereas a taken identity steps down, from 800 to 799 below.
  const int32_t rec = Must(InsertHeader(base_, h, 0));
  ASSERT_NE(rec, 0);
  EXPECT_EQ(h.number, 1030);
  EXPECT_EQ(Chain(HeaderIndex::kNumber, 6), (std::vector<int32_t>{1030}));
  // An identity collision: the second one is one lower.
  h = MessageHeader{};
  h.number = 3000;
  h.id = 800;
  ASSERT_NE(Must(InsertHeader(base_, h, 0)), 0);
  EXPECT_EQ(h.id, 799);
  MessageHeader back;
  ASSERT_NE(Must(ReadHeaderByNumber(base_, back, HeaderIndex::kIdentity, 799, 0)), 0);
  EXPECT_EQ(back.number, 3000);
  // A middle insert into the identity chain of slot 700 % 1024.
  EXPECT_NE(Insert(4000, 700 + 1024), 0);
  EXPECT_NE(Insert(4001, 700 + 2048), 0);
  EXPECT_NE(Insert(4002, 700 + 1024 + 1), 0);  // slot 701
  EXPECT_EQ(Chain(HeaderIndex::kIdentity, 700), (std::vector<int32_t>{2748, 1724, 700}));

  // Removal from head, middle and end of a chain.
  const int32_t r2053 = Must(ReadHeaderByNumber(base_, back, HeaderIndex::kNumber, 2053, 0));
  // The record leaves both indexes in one call, so the number and the identity passed must be the
  // stored ones. 2053 was entered with identity 800, which is looked up again at the end to show
  // that it is gone too.
  Must(RemoveHeader(base_, r2053, 2053, 800));
  EXPECT_EQ(Chain(HeaderIndex::kNumber, 5), (std::vector<int32_t>{1029, 5}));
  const int32_t r5 = Must(ReadHeaderByNumber(base_, back, HeaderIndex::kNumber, 5, 0));
  Must(RemoveHeader(base_, r5, 5, 600));
  EXPECT_EQ(Chain(HeaderIndex::kNumber, 5), (std::vector<int32_t>{1029}));
  const int32_t r4001 = Must(ReadHeaderByNumber(base_, back, HeaderIndex::kNumber, 4001, 0));
  Must(RemoveHeader(base_, r4001, 4001, 2748));
  EXPECT_EQ(Chain(HeaderIndex::kIdentity, 700), (std::vector<int32_t>{1724, 700}));
  EXPECT_EQ(Must(ReadHeaderByNumber(base_, back, HeaderIndex::kIdentity, 800, 0)), 0);
  // The freed records went onto the free chain, most recent first.
  EXPECT_EQ(base_.header_file.header.first_free, r4001);
}

TEST_F(PostingTest, ATakenIdentityStepsDownPastTheRunInFewLookups) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> taken;  // ranges of identities, inclusive
    int32_t wanted;
    int32_t given;  // 0: none is free
    int most_reads;  // of the header file, for the search
  };
  // The read limits rule out trying identities one by one: 60 reads must get past a thousand taken
  // ones. The price is that the answer need not be the nearest free one: 5501 is free in the
  // fourth case, yet 5000 is given.
  const std::vector<Case> cases = {
      {"free at once", {{500, 600}}, 700, 700, 3},
      {"one taken", {{800, 800}}, 800, 799, 6},
      {"a run of a thousand", {{5001, 6000}}, 6000, 5000, 60},
      {"a gap inside the run is passed over", {{5001, 5500}, {5502, 6000}}, 6000, 5000, 60},
      {"nothing free down to 1", {{1, 40}}, 40, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    int32_t number = 1;
    // Numbers count up from 1 and so never collide; only the identities are under test. After the
    // loops, number is one past the last used and serves for the insert further down.
    for (const auto& [low, high] : c.taken)
      for (int32_t id = low; id <= high; ++id) ASSERT_NE(Insert(number++, id), 0);
    int32_t id = c.wanted;
    IndexPlace place;
    // No fault is scripted; the object only counts file operations. Its guard lives in an inner
    // block so that the inserts before and after the search stay out of the count checked at the
    // end.
    ScriptedFaults counting;
    KeyState s;
    {
      FaultGuard guard(counting);
      s = Must(FreeIdentity(base_, id, 0, place));
    }
    if (c.given == 0) {
      EXPECT_EQ(s, KeyState::kTaken);
    } else {
      ASSERT_EQ(s, KeyState::kFree);
      EXPECT_EQ(id, c.given);
      // The place found is where the identity goes: entering it there
      // keeps the chain sound.
      MessageHeader h;
      h.number = number;
      // The header asks for the wanted identity, not the one found, so InsertHeader has to search
      // for itself and arrive at the same place.
      h.id = c.wanted;
      ASSERT_NE(Must(InsertHeader(base_, h, 0)), 0);
      EXPECT_EQ(h.id, c.given);
      // The next search for the same minute starts where this one ended.
      if (c.given != c.wanted) {
        ScriptedFaults next_reads;
        FaultGuard guard(next_reads);
        id = c.wanted;
        ASSERT_EQ(Must(FreeIdentity(base_, id, 0, place)), KeyState::kFree);
        // The identity given before is now taken as well, so the answer is one lower: 4999 after
        // 5000. Eight reads suffice only if the run is not searched again from its top.
        EXPECT_EQ(id, c.given - 1);
        EXPECT_LE(next_reads.Count(FileOp::kRead, ".HDR"), 8);
      }
    }
    EXPECT_LE(counting.Count(FileOp::kRead, ".HDR"), c.most_reads);
    CloseMessageBase(base_);
    const std::vector<std::string> check = CheckMessageBase(BaseFilesFor(Stem("GEN")));
    // Only findings that mention the identity index fail the test; others are passed over. The
    // list is then freed because Open loads it again for the next case.
    for (const std::string& v : check) EXPECT_EQ(v.find("identity index"), std::string::npos) << v;
    FreeAreaList(list_);
  }
}

TEST_F(PostingTest, ADamagedChainRefusesTheInsertAndTakesNoRecord) {
  Open();
  const int32_t rec = Insert(1031, 70);  // slot 7
  ASSERT_NE(rec, 0);
  // The header now links to itself: its chain loops.
  MessageHeader h;
  Must(ReadHeaderRecord(base_, rec, h));
  h.number_chain_next = rec;
  Must(WriteHeaderRecord(base_, rec, h));
  SharedFile& f = base_.header_file;
  const int32_t free_before = FreeCount(f);
  const int32_t records_before = Must(RecordCount(f));
  MessageHeader n;
  // Number 7 shares slot 7 with 1031 and, being lower, belongs behind it, so the insert must
  // follow the looping link to find its place.
  n.number = 7;
  n.id = 71;
  EXPECT_EQ(Must(InsertHeader(base_, n, 0)), 0);
  // A record can come from the free chain or from growing the file, so both counts are compared.
  // The identity lookup after them shows that the refused header was not left in the other index
  // either.
  EXPECT_EQ(FreeCount(f), free_before);
  EXPECT_EQ(Must(RecordCount(f)), records_before);
  EXPECT_EQ(Must(ReadIndexEntry(base_, HeaderIndex::kIdentity, 71)), 0);
}

TEST_F(PostingTest, TextChainsEndInZeroAndAFullLastBlockIsPutRight) {
  Open();
  struct Case {
    std::vector<std::string> lines;
    int blocks;
  };
  // Each line takes one byte more for its CR, and a block holds 250. The third case needs 256 + 2
  // = 258 bytes and so two blocks, the last 4 + 4 + 1 = 9 and so one.
  const std::vector<Case> cases = {
      {{std::string(249, 'a')}, 1},                         // 249 + CR = 250 exactly
      {{std::string(249, 'b'), std::string(249, 'c')}, 2},  // two full blocks
      {{std::string(255, 'd'), "e"}, 2},
      {{"one", "two", ""}, 1},
  };
  for (const Case& c : cases) {
    LineList list;
    for (const auto& l : c.lines) AppendLine(list, l);
    const int32_t first = Must(WriteMessageText(base_, list, false));
    ASSERT_NE(first, 0);
    int blocks = 0;
    Bytes b(kTextBlockSize, 0);
    // Starting at -1 makes sure that the zero checked after the loop was really read from a block.
    // The limit of 10 ends the loop if the blocks link in a circle.
    int32_t last_next = -1;
    for (int32_t n = first; n != 0 && blocks < 10; ++blocks) {
      Must(ReadRecord(base_.text_file, n, b.data()));
      const TextBlock t = DecodeTextBlock(b);
      EXPECT_EQ(t.use_count, 1);
      last_next = n = t.next;
    }
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(last_next, 0);
    LineList back;
    Must(ReadMessageText(base_, first, back, true));
    EXPECT_EQ(back.lines, c.lines);
  }
  // The record predicted for a block that never came is still free.
  MessageHeader h;
  Must(ReadFileHeader(base_.text_file));
  EXPECT_NE(base_.text_file.header.first_free, 0);
}

TEST_F(PostingTest, AnEmptyListStoresNothingAndTakesNoHeaderRecord) {
  Open();
  const int32_t records = Must(RecordCount(base_.header_file));
  MessageHeader h;
  h.number = 1;
  h.id = 100;
  LineList empty;
  EXPECT_EQ(Must(StoreMessage(base_, h, empty, true)), 0);
  EXPECT_EQ(h.first_block, 0);
  // The file must not have grown, and the index slot for number 1 must still be empty: a message
  // without text leaves no trace in the base.
  EXPECT_EQ(Must(RecordCount(base_.header_file)), records);
  EXPECT_EQ(Must(ReadIndexEntry(base_, HeaderIndex::kNumber, 1)), 0);
}

TEST_F(PostingTest, FreeingATextStopsAtSharedAndFreeBlocks) {
  Open();
  LineList list;
  for (int i = 0; i < 3; ++i) AppendLine(list, std::string(249, static_cast<char>('a' + i)));
  const int32_t first = Must(WriteMessageText(base_, list, false));
  ASSERT_NE(first, 0);
  SharedFile& f = base_.text_file;
  Bytes b(kTextBlockSize, 0);
  Must(ReadRecord(f, first, b.data()));
  // The second block's number is kept now because the test later frees the text from there, after
  // that block has already gone to the free chain.
  const int32_t second = DecodeTextBlock(b).next;
  b[0] = 2;  // the first block is used twice
  Must(WriteRecord(f, first, b.data()));
  const int32_t free_before = FreeCount(f);
  Must(FreeMessageText(base_, first));
  Must(ReadRecord(f, first, b.data()));
  EXPECT_EQ(b[0], 1);
  // The first block only drops from two uses to one and stays, while the two behind it are freed.
  // The later calls then add one for the first block and nothing for the second, which is free
  // already.
  EXPECT_EQ(FreeCount(f), free_before + 2);
  // Freeing again: the first block loses its last use, the rest is already
  // free and is left alone, so the free chain does not loop.
  Must(FreeMessageText(base_, first));
  EXPECT_EQ(FreeCount(f), free_before + 3);
  Must(FreeMessageText(base_, second));
  EXPECT_EQ(FreeCount(f), free_before + 3);
  CloseMessageBase(base_);
  // No header refers to this text, so the check is read only for findings about the free chain.
  for (const std::string& v : CheckMessageBase(BaseFilesFor(Stem("GEN"))))
    EXPECT_EQ(v.find("free chain"), std::string::npos) << v;
}

}  // namespace
}  // namespace telmor::test
