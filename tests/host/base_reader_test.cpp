// Reading a base in large pieces: a walk reads ahead, a record added after
// the count was taken is still found, a piece that cannot be read falls
// back to the record alone, lines are split wherever their ends fall, and
// the set of records a walk has been at.
#include "host/base_reader.h"

#include <filesystem>
#include <string>
#include <vector>

#include "host/line_packing.h"
#include "host/message_area_fixture.h"
#include "host/message_text.h"
#include "support/file_faults.h"
#include "support/status_support.h"

namespace telmor {
namespace {

class BaseReaderTest : public test::MessageAreaTest {
 protected:
  // GEN with `count` messages numbered from 1, each with a text of
  // `lines` lines.
  void WriteGen(int count, int lines = 1) {
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GEN")}).empty());
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("GEN")));
    for (int i = 1; i <= count; ++i) {
      MessageSpec m;
      m.number = i;
      m.subject = "Message " + std::to_string(i);
      m.text = StoredText(std::vector<std::string>(static_cast<size_t>(lines), Line(i)));
      ASSERT_NE(w.AddMessage(m), 0);
    }
  }
  void OpenGen() {
    Must(LoadSubboardList(list_, sys_));
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));
  }
  static std::string Line(int i) { return "The text of message " + std::to_string(i); }
  std::vector<std::string> Lines(BaseReader& reader, int32_t first) {
    std::vector<std::string> out;
    Must(reader.ForEachLine(first, [&](std::string_view l) { out.emplace_back(l); }));
    return out;
  }
};

TEST_F(BaseReaderTest, AWalkReadsAheadInLargePiecesAndGivesEveryRecordAsStored) {
  WriteGen(600, 3);
  OpenGen();
  test::ScriptedFaults counter;
  std::vector<MessageHeader> walked;
  {
    test::FaultGuard guard(counter);
    BaseReader reader(base_);
    MessageChain chain(base_, ChainLink::kPosting, 1, 0, &reader);
    MessageHeader h;
    while (Must(chain.Next(h)) != 0) {
      walked.push_back(h);
      EXPECT_EQ(Lines(reader, h.first_block), std::vector<std::string>(3, Line(h.number)));
    }
  }
  ASSERT_EQ(walked.size(), 600u);
  // 600 headers and their 600 texts, each read one record at a time before.
  EXPECT_LE(counter.Count(FileOp::kRead, "GEN.HDR"), 12);
  EXPECT_LE(counter.Count(FileOp::kRead, "GEN.MSG"), 12);
  for (size_t i = 0; i < walked.size(); ++i) {
    MessageHeader alone;
    Must(ReadHeaderRecord(base_, static_cast<int32_t>(i + 1), alone));
    EXPECT_EQ(walked[i].raw, alone.raw) << i;
    EXPECT_EQ(walked[i].subject, alone.subject);
  }
}

TEST_F(BaseReaderTest, ARecordAddedAfterTheCountWasTakenIsFound) {
  WriteGen(3);
  OpenGen();
  BaseReader reader(base_);
  ASSERT_EQ(Must(reader.HeaderCount()), 3);
  // Another node adds record 4 meanwhile.
  MessageHeader h;
  Must(ReadHeaderRecord(base_, 3, h));
  h.number = 99;
  Must(WriteHeaderRecord(base_, 4, h));
  MessageHeader found;
  EXPECT_EQ(Must(reader.FindHeader(found, HeaderIndex::kNumber, 99, 4)), 4);
  EXPECT_EQ(found.number, 99);
  EXPECT_EQ(Must(reader.HeaderCount()), 4);
  // A link past the file is still past it.
  EXPECT_FALSE(Must(reader.HoldsHeader(5)));
}

TEST_F(BaseReaderTest, APieceThatCannotBeReadFallsBackToTheRecordAlone) {
  WriteGen(40, 1);
  OpenGen();
  BaseReader reader(base_);
  EXPECT_EQ(Lines(reader, 1), std::vector<std::string>{Line(1)});
  // The file is cut short after the count was taken: the pieces read
  // ahead from block 2 reach past its end, the blocks of the text do not.
  std::filesystem::resize_file(Stem("GEN") + ".MSG", static_cast<uintmax_t>(BlockOffset(6)));
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(Lines(reader, i), std::vector<std::string>{Line(i)}) << i;
  EXPECT_TRUE(error_lines_.empty());
  // A block that is gone is a failed read, as it always was.
  EXPECT_FALSE(reader.ForEachLine(30, [](std::string_view) {}).Ok());
}

// A line end or a run code may fall anywhere in a block's piece: at either
// side of the steps the piece is searched in, in its last bytes, or in a
// line that goes on into the next block. Every text gives the lines it
// holds, each read back as the host reads one stored line.
TEST_F(BaseReaderTest, LinesAreSplitWhereverTheirEndsFallInTheBlocks) {
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GEN")}).empty());
  std::vector<size_t> first_lengths = {0, 1, 15, 16, 17, 47, 63, 64, 65, 127, 128, 191, 192};
  for (size_t n = 228; n <= 252; ++n) first_lengths.push_back(n);
  std::vector<std::vector<std::string>> stored_texts;
  {
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("GEN")));
    for (size_t t = 0; t < first_lengths.size(); ++t) {
      std::vector<std::string> stored = {std::string(first_lengths[t], static_cast<char>('a' + t % 26))};
      // A line with a run code and no flags byte, its code near the first
      // piece's end, a packed line, then lines of many lengths, one longer
      // than a line may be, and blanks; in every other text more packed
      // lines among them.
      stored.push_back(std::string("plain") + static_cast<char>(kRunCode) + '\x28' + "z, then more");
      stored.push_back(StoredLine("packed " + std::string(40, 'z') + " line", true));
      for (size_t k = 0; k < 24; ++k) {
        const size_t len = (t * 37 + k * 29) % 140;
        std::string line(len, static_cast<char>('A' + k));
        if (t % 2 == 0 && k % 6 == 5) line = StoredLine(std::string(len + 5, '-') + "end", true);
        if (k == 11) line.assign(300, 'L');
        if (k == 17) line += "   ";
        stored.push_back(line);
      }
      MessageSpec m;
      m.number = static_cast<int32_t>(t + 1);
      m.text = StoredText(stored);
      ASSERT_NE(w.AddMessage(m), 0);
      stored_texts.push_back(stored);
    }
  }
  OpenGen();
  BaseReader reader(base_);
  MessageChain chain(base_, ChainLink::kPosting, 1, 0, &reader);
  MessageHeader h;
  size_t t = 0;
  for (; Must(chain.Next(h)) != 0; ++t) {
    ASSERT_LT(t, stored_texts.size());
    std::vector<std::string> expected;
    for (const std::string& line : stored_texts[t]) expected.push_back(UnpackLine(line.substr(0, kMaxLineLength)));
    EXPECT_EQ(Lines(reader, h.first_block), expected) << "first line of " << first_lengths[t];
  }
  EXPECT_EQ(t, stored_texts.size());
}

TEST(RecordSet, SaysWhetherANumberCameBefore) {
  struct Case {
    const char* what;
    std::vector<int32_t> numbers;
    std::vector<bool> fresh;
  } cases[] = {
      {"rising", {1, 2, 5, 9}, {true, true, true, true}},
      {"back to the first", {3, 4, 5, 3}, {true, true, true, false}},
      {"down to a new one, then a repeat", {7, 8, 2, 9, 8, 2}, {true, true, true, true, false, false}},
      {"the same twice", {4, 4}, {true, false}},
  };
  RecordSet set;
  for (const Case& c : cases) {
    set.Clear();
    std::vector<bool> got;
    for (int32_t n : c.numbers) got.push_back(set.Insert(n));
    EXPECT_EQ(got, c.fresh) << c.what;
  }
  // A long walk that turns back: every number up to 5000, then all again.
  set.Clear();
  for (int32_t n = 1; n <= 5000; ++n) ASSERT_TRUE(set.Insert(n));
  ASSERT_TRUE(set.Insert(6000));
  for (int32_t n = 1; n <= 5000; ++n) ASSERT_FALSE(set.Insert(n)) << n;
}

}  // namespace
}  // namespace telmor
