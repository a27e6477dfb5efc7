// Reading a base in large pieces: a walk reads ahead, a record added after
// the count was taken is still found, a piece that cannot be read falls
// back to the record alone, and the set of records a walk has been at.
#include "host/base_reader.h"

#include <filesystem>

#include "host/message_area_fixture.h"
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
