/*
 * Checks how packed message lines expand: raw bytes go into UnpackLine and the result is compared
 * with plain text. A first byte such as 2, 4 or 6 tells whether blanks or letter groups are packed
 * and is not text itself; runs need no flag. Blanks are expanded first, then runs, then groups,
 * since one stage can make bytes that the next one reads. UnpackLineView must agree with
 * UnpackLine, and results stop at 255 characters.
 */
#include "host/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace telmor {
namespace {

// Takes integers so that a stored line can hold a zero byte, which would end a string made from a
// plain literal.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(MessageTextTest, DigraphTableHoldsTheGroupsInCodeOrder) {
  ASSERT_EQ(DigraphTable.size(), 29u);
  EXPECT_EQ(DigraphTable[3 - kFirstDigraphCode], "th");
  EXPECT_EQ(DigraphTable[13 - kFirstDigraphCode], "on");
  EXPECT_EQ(DigraphTable[15 - kFirstDigraphCode], "CR");
  EXPECT_EQ(DigraphTable[26 - kFirstDigraphCode], "^Z");
  EXPECT_EQ(DigraphTable[28 - kFirstDigraphCode], "the");
  EXPECT_EQ(DigraphTable[31 - kFirstDigraphCode], "ing");
  for (int b = 0; b < 40; ++b) {
    // Codes 13 and 26 keep their table slots, so that the index stays code minus 3, but they are
    // not expanded.
    const bool code = (b >= 3 && b <= 12) || (b >= 14 && b <= 25) || (b >= 27 && b <= 31);
    EXPECT_EQ(IsDigraphCode(static_cast<uint8_t>(b)), code) << b;
  }
}

TEST(MessageTextTest, UnpacksStoredLines) {
  std::string many_the;
  while (many_the.size() < 255) many_the += "the";
  many_the.resize(255);
  // With flags 6, 0x9C has its high bit set and becomes a blank and 0x1C; code 28 then gives
  // "the". In {4, 1, 3, 3} the run makes three bytes of 3, and each turns into "th".
  struct Case {
    const char* what;
    std::string stored;
    std::string expect;
  } cases[] = {
      {"plain line", "Hello there", "Hello there"},
      {"empty line", "", ""},
      {"packed blank", bytes({2, 0x61, 0xE2}), "a b"},
      {"flags 3 count as blanks packed", bytes({3, 0xE2}), " b"},
      {"run code", "ab" + bytes({1, 5, '-'}) + "cd", "ab-----cd"},
      {"run code of count 0 is 13", bytes({1, 0, 'x'}), std::string(13, 'x')},
      {"runs start again from the left", bytes({1, 3, 'a', 1, 2, 'b'}), "aaabb"},
      {"a run code cut short by the line end", "ab" + bytes({1, 5}), "ab"},
      {"letter groups", bytes({4, 3, 'e', ' ', 29}), "the you"},
      {"code 15 is a capital pair", bytes({4, 15, 'T'}), "CRT"},
      {"code 26 is no group", bytes({4, 26}), bytes({26})},
      {"flags 6: blanks before groups", bytes({6, 0x1C, 0x9C, 0x9C}), "the the the"},
      {"blanks before runs", bytes({2, 1, 3, 0xE2}), "   b"},
      {"runs before groups", bytes({4, 1, 3, 3}), "ththth"},
      {"no groups without flag 4", bytes({2, 3, 0xE2}), bytes({3}) + " b"},
      {"no blanks without flag 2", bytes({4, 0xE2}), bytes({0xE2})},
      {"a first byte above 6 is text", bytes({7, 3, 0xE2}), bytes({7, 3, 0xE2})},
      {"a first byte 1 is a run", bytes({1, 4, 'z'}), "zzzz"},
      {"cut at 255 after runs", bytes({1, 200, 'a', 1, 200, 'b'}),
       std::string(200, 'a') + std::string(55, 'b')},
      {"cut at 255 after groups", bytes({4}) + std::string(100, 28), many_the},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnpackLine(c.stored), c.expect) << c.what;
  }
}

TEST(MessageTextTest, ARunOfRunCodesEnds) {
  // Damage: the run character is the run code itself, so expanding it makes
  // new codes. The unpacking still ends, within the line's length.
  for (int count = 0; count < 256; ++count) {
    // A count of 3 leaves three 1 bytes in front of 1, 250, 1, which read as run codes again.
    const std::string got = UnpackLine(bytes({1, count, 1, 1, 250, 1}));
    EXPECT_LE(got.size(), kMaxLineLength) << count;
  }
}

TEST(MessageTextTest, APlainLineIsGivenWhereItLiesAndEveryOtherAsUnpacked) {
  std::string line, scratch;
  const std::string plain = "just words";
  const std::string_view v = UnpackLineView(plain, line, scratch);
  EXPECT_EQ(v, plain);
  // Equal addresses show that the view points into the caller's string, so it is valid only while
  // that string lives.
  EXPECT_EQ(v.data(), plain.data());
  const std::string long_plain(300, 'p');
  EXPECT_EQ(UnpackLineView(long_plain, line, scratch), std::string(255, 'p'));
  // The first literal is split because \x02a would be read as one escape. The third expands to "
  // thing*****".
  for (const std::string& stored : {std::string("\x02" "a\xE2"), std::string("x\x01\x03q"),
                                   std::string("\x06\x83\x1f\x01\x05*"), std::string("\x04\x1c")}) {
    EXPECT_EQ(UnpackLineView(stored, line, scratch), UnpackLine(stored)) << stored;
  }
  // Told that the bytes hold no run code, a plain line is not searched.
  EXPECT_EQ(UnpackLineView(plain, line, scratch, false).data(), plain.data());
}

TEST(MessageTextTest, LineListGrowsAndCutsLines) {
  LineList list;
  for (size_t i = 0; i < kNominalLineCount + 50; ++i) AppendLine(list, "line " + std::to_string(i));
  AppendLine(list, std::string(300, 'q'));
  ASSERT_EQ(list.Count(), kNominalLineCount + 51);
  EXPECT_EQ(list.lines[kNominalLineCount + 10], "line 410");
  EXPECT_EQ(list.lines.back(), std::string(255, 'q'));
  FreeLineList(list);
  EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
}  // namespace telmor
