/*
 * Checks reading reply files built of 128-byte blocks, from single number fields up to the walk
 * over a whole file, and turning raw text into stored lines. Block 0 carries the id, and each
 * reply follows as a header block and its text blocks. A ReplyFileReader is used in a fixed order:
 * ReadBlockZero, ReadFirstHeader, then Next until it returns false, after which ReadFailed tells
 * an error from a plain end. In the text, byte E3h ends a line; PrepareReplyText trims the text
 * and ReplyLineList splits it and adds the tag line.
 */
#include "import/reply_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "reply_fixture.h"

namespace telmor {
namespace {

using test::ReplySpec;

// The span only points into the string, which must outlive it. A temporary is good just to the end
// of the statement that passes it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The field without its outer blanks must be a number as a whole; otherwise the result is 0, which
// cannot be told from a real "0".
TEST(ReplyNumber, ReadsDecimalTextWithBlanksAroundAndNothingElse) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"12", 12},     {"  12  ", 12}, {"0", 0},     {"", 0},        {"      ", 0},
      {"-5", -5},     {"+7", 7},      {"1 2", 0},   {"12x", 0},     {"x12", 0},
      {"-", 0},       {"99999999", 99999999},        {"0007", 7},   {"\xE3", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ReplyNumber(text), want) << "[" << text << "]";
}

// The id is compared as six bytes, filled up with blanks. "MYBBS" therefore matches a block
// starting with "MYBBS " whatever comes next, but not "MYBBSX", which differs in the sixth byte.
TEST(ReplyBlockZero, OnlyTheFirstSixBytesCountExactly) {
  struct Case {
    std::string block;
    std::string id;
    bool own;
  };
  const std::vector<Case> cases = {
      {test::BlockZero("MYBBS"), "MYBBS", true},
      {"MYBBS " + std::string(122, 'x'), "MYBBS", true},      // blanks after the id
      {"SIXBBSTRAILING" + std::string(114, ' '), "SIXBBS", true},  // whatever follows
      {test::BlockZero("mybbs"), "MYBBS", false},             // case counts
      {test::BlockZero("MYBBSX"), "MYBBS", false},
      {test::BlockZero("MYBB"), "MYBBS", false},
      {test::BlockZero("OTHER"), "MYBBS", false},
      {"MYB", "MYBBS", false},  // too short to say
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsOwnReplyFile(bytes_of(c.block), c.id), c.own) << c.block.substr(0, 14);
}

TEST(ReplyHeaderBlock, FieldsAreReadFromTheirSlots) {
  ReplySpec r;
  r.status = '*';
  r.conference = "300";
  r.date = "12-22-26";
  r.time = "09:07";
  r.to = "SOMEBODY ELSE";
  r.from = "FIRST CALLER";
  r.subject = "Re: the meeting";
  r.reference = "1234567";
  r.text = std::string(200, 'a');
  const std::string block = test::ReplyHeaderBlock(r);
  const ReplyHeader h = ParseReplyHeader(bytes_of(block));
  EXPECT_TRUE(h.IsPrivate());
  EXPECT_EQ(h.conference, 300);
  EXPECT_EQ(h.month, 12);
  EXPECT_EQ(h.day, 22);
  EXPECT_EQ(h.year, 26);
  EXPECT_EQ(h.hour, 9);
  EXPECT_EQ(h.minute, 7);
  EXPECT_EQ(h.to, "SOMEBODY ELSE");
  EXPECT_EQ(h.from, "FIRST CALLER");
  EXPECT_EQ(h.subject, "Re: the meeting");
  EXPECT_EQ(h.reference, 1234567);
  // The count includes the header: 200 characters need two text blocks, so 3 in all, and the text
  // length is (3 - 1) * 128 = 256.
  EXPECT_EQ(h.blocks, 3);
  EXPECT_EQ(h.TextLength(), 256);
}

TEST(ReplyHeaderBlock, DamagedNumbersReadAsZeroAndStatusDecidesPrivacy) {
  std::string block(128, ' ');
  test::PutField(block, 1, 7, "abc");
  test::PutField(block, 8, 8, "99-xx-26");
  test::PutField(block, 16, 5, "-1:7x");
  test::PutField(block, 108, 8, "-12");
  test::PutField(block, 116, 6, "0");
  ReplyHeader h = ParseReplyHeader(bytes_of(block));
  EXPECT_FALSE(h.IsPrivate());
  EXPECT_EQ(h.conference, 0);
  // The parts of a date are read separately and not checked against the calendar: 99 stays, "xx"
  // becomes 0 and the year is still read.
  EXPECT_EQ(h.month, 99);
  EXPECT_EQ(h.day, 0);
  EXPECT_EQ(h.year, 26);
  EXPECT_EQ(h.hour, 0);    // -1 is no date part
  EXPECT_EQ(h.minute, 0);
  // Unlike the parts of date and time, the reference keeps a minus sign.
  EXPECT_EQ(h.reference, -12);
  // A count of 0 must give an empty text, not (0 - 1) * 128 = -128 bytes.
  EXPECT_EQ(h.TextLength(), 0);
  // A block cut short reads as blanks beyond its end.
  EXPECT_EQ(ParseReplyHeader(bytes_of(block.substr(0, 30))).blocks, 0);
  for (char status : {'*', '+'}) {
    block[0] = status;
    EXPECT_TRUE(ParseReplyHeader(bytes_of(block)).IsPrivate()) << status;
  }
  for (char status : {' ', '-', '~'}) {
    block[0] = status;
    EXPECT_FALSE(ParseReplyHeader(bytes_of(block)).IsPrivate()) << status;
  }
}

// What follows the sixth character does not matter, so "telmor door" is a control message. Blanks
// in front are not skipped, so " TELMOR" is none.
TEST(ReplyControlMessage, FirstSixCharactersOfToInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"TELMOR", true},  {"telmor", true},      {"TeLmOr", true}, {"TELMORX", true},
      {"telmor door", true}, {"TELMO", false},  {"TELMO R", false}, {"ALL", false},
      {"", false},       {" TELMOR", false},
  };
  for (const auto& [to, control] : cases)
    EXPECT_EQ(IsControlMessage(to, "TELMOR"), control) << "[" << to << "]";
}

// The text is cut at the zero byte and also loses the blanks before it: "abc  \0def" ends up as
// "abc". Trimming stops at E3h, because that byte ends a line and belongs to the text.
TEST(ReplyText, TrailingBlanksControlsAndAZeroByteEndTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc   ", "abc"},
      {std::string("abc\xE3  \r\n\x1A   ", 12), "abc\xE3"},
      {std::string("abc\0def", 7), "abc"},
      {std::string("abc  \0def", 9), "abc"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(PrepareReplyText(raw, false), want);
}

// To, From and Subject lines are taken only from the very top, spelled exactly so, with a blank
// after the colon and an E3h at the end. A repeated field is removed as well, but its first value
// stays. One empty line after the block goes with it.
TEST(ReplyKludges, OnlyTheBlockAtTheTopIsTakenWithItsEmptyLine) {
  struct Case {
    const char* what;
    std::string raw;
    ReplyKludges want;
    std::string rest;
  };
  const std::string s40(40, 's');
  // Literals are split after \xE3 where a letter such as B follows, since a hex escape would take
  // in that letter as another digit.
  const Case cases[] = {
      {"a subject and its empty line", "Subject: " + s40 + "\xE3\xE3" "Body\xE3", {"", "", s40}, "Body\xE3"},
      {"all three", "To: A\xE3" "From: B  \xE3Subject: C\xE3\xE3" "Body", {"A", "B", "C"}, "Body"},
      {"no empty line after the block", "Subject: C\xE3" "Body\xE3", {"", "", "C"}, "Body\xE3"},
      {"only the one empty line goes", "Subject: C\xE3\xE3\xE3" "Body", {"", "", "C"}, "\xE3" "Body"},
      {"the first of a field counts", "Subject: C\xE3Subject: D\xE3\xE3", {"", "", "C"}, ""},
      {"not at the top: text", "Hi\xE3Subject: C\xE3", {}, "Hi\xE3Subject: C\xE3"},
      {"no blank after the colon: text", "Subject:C\xE3" "Body", {}, "Subject:C\xE3" "Body"},
      {"another case: text", "SUBJECT: C\xE3" "Body", {}, "SUBJECT: C\xE3" "Body"},
      {"a line without its end: text", "Subject: C", {}, "Subject: C"},
      {"a 0 byte ends the text", std::string("Subject: C\xE3\xE3" "Bo\0dy", 17), {"", "", "C"}, "Bo"},
      {"nothing", "", {}, ""},
  };
  for (const Case& c : cases) {
    // The kludge lines are cut out of the string passed in, so a copy is used and the remainder
    // compared too.
    std::string text = c.raw;
    const ReplyKludges k = TakeReplyKludges(text);
    EXPECT_EQ(k.to, c.want.to) << c.what;
    EXPECT_EQ(k.from, c.want.from) << c.what;
    EXPECT_EQ(k.subject, c.want.subject) << c.what;
    EXPECT_EQ(text, c.rest) << c.what;
  }
}

// A tear line is three hyphens at the start of a line, followed by a blank or the line's end. It
// is removed together with its E3h, so the next line moves up and no empty line is left behind.
TEST(ReplyText, OnlyTheReadersTearLineIsStripped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Text\xE3--- MultiMail/Linux v0.52", "Text\xE3"},
      {"Text\xE3--- MultiMail/Linux v0.52\xE3", "Text\xE3"},
      {"Text\xE3---\xE3", "Text\xE3"},
      {"Text\xE3---  \r\xE3More", "Text\xE3More"},    // blanks and a CR after it
      {"---\xE3Text", "Text"},
      {"Text\xE3\xE3--- OLX 1.53\xE3 * tagline", "Text\xE3\xE3 * tagline"},
      {"-----", "-----"},                               // a row of hyphens
      {"Text\xE3------\xE3More", "Text\xE3------\xE3More"},
      {"a --- b", "a --- b"},
      {"a-b--c---d----e", "a-b--c---d----e"},
      {"---MultiMail", "---MultiMail"},                 // no blank: not a tear line
      {" --- MultiMail", " --- MultiMail"},             // not at the start of its line
      {"> --- MultiMail/Linux", "> --- MultiMail/Linux"},  // quoted
  };
  for (const auto& [raw, want] : cases) {
    EXPECT_EQ(PrepareReplyText(raw, true), want) << raw;
    // With stripping off, these texts come back unchanged, as none of them ends in blanks or
    // control characters that trimming would remove.
    EXPECT_EQ(PrepareReplyText(raw, false), raw) << raw;
  }
}

TEST(ReplyLines, LinesEndAtE3AndKeepSeventySixCharacters) {
  const std::string tag = ReplyTagLine("TELMOR", "1.00.bO", "7");
  EXPECT_EQ(tag, " * TELMOR 1.00.bO #7");
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // before the tag line
  };
  const std::string hundred(100, 'x');
  // In the row with 74 letters and three blanks, two blanks fill the line up to 76, the third is
  // dropped at the break, and "b" starts the next line.
  const std::vector<Case> cases = {
      {"one\xE3two", {"one", "two"}},
      {"one\xE3", {"one"}},                  // one E3 at the end: no empty line
      {"one\xE3\xE3", {"one", ""}},          // two: one empty line
      {"\xE3\xE3one", {"", "", "one"}},
      {hundred + "\xE3" + hundred,
       {hundred.substr(0, 76), hundred.substr(76), hundred.substr(0, 76), hundred.substr(76)}},
      {"last line  \x01\x02", {"last line"}},
      {std::string(76, 'a') + "   \t", {std::string(76, 'a')}},
      {std::string(74, 'a') + "   b", {std::string(74, 'a') + "  ", "b"}},  // one blank dropped
      {"", {}},
      {"  \xE3 keep  \xE3", {"  ", " keep  "}},  // lines before an E3 keep their blanks
  };
  for (const Case& c : cases) {
    LineList list = ReplyLineList(c.text, tag);
    std::vector<std::string> want = c.lines;
    // The tag line is added even to an empty text, where it is the only line.
    want.push_back(tag);
    EXPECT_EQ(list.lines, want) << c.text;
  }
}

// The stored lines of one line of text, joined again: a wrap point that
// dropped a blank gets it back, one cut inside a word joins directly.
std::string joined(const std::vector<std::string>& pieces, const std::string& sent) {
  std::string out;
  for (const std::string& p : pieces) {
    // out.size() is the position reached in the sent line, so a blank there is the one the break
    // dropped. The check for an empty out keeps a leading blank, which the first piece already
    // holds, from being added twice.
    if (!out.empty() && sent.size() > out.size() && sent[out.size()] == ' ') out += ' ';
    out += p;
  }
  return out;
}

TEST(ReplyLines, LongLinesWrapWithinTheWidthAndLoseNothing) {
  // Builds words of 1 to 9 letters with single blanks between them ("a bb ccc ..."), cut to
  // exactly n characters, possibly inside a word.
  auto words = [](size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += (s.empty() ? "" : " ") + std::string(1 + i % 9, static_cast<char>('a' + i % 26));
    return s.substr(0, n);
  };
  struct Case {
    std::string name;
    std::string line;
    std::vector<std::string> first;  // the stored lines where the break matters
  };
  // A line too long for 76 characters breaks at a blank if it can, else it is cut at 76. After
  // "go", the 300 letters fill three lines of 76 and one of 72. A blank at the very start is no
  // break point, as that would store an empty line, so it stays with the 75 letters after it.
  const std::vector<Case> cases = {
      {"76 without blanks", std::string(76, 'x'), {std::string(76, 'x')}},
      {"76 with blanks", words(76), {words(76)}},
      {"77 without blanks", std::string(77, 'x'), {std::string(76, 'x'), "x"}},
      {"77 with its blank at 77", std::string(76, 'x') + " ", {std::string(76, 'x')}},
      {"77 with a blank at 76", std::string(75, 'x') + " y", {std::string(75, 'x'), "y"}},
      {"100 without blanks", std::string(100, 'x'), {std::string(76, 'x'), std::string(24, 'x')}},
      {"100 with blanks", words(100), {}},
      {"200 without blanks", std::string(200, 'x'), {}},
      {"200 with blanks", words(200), {}},
      {"a 300-character word after a blank", "go " + std::string(300, 'w'),
       {"go", std::string(76, 'w'), std::string(76, 'w'), std::string(76, 'w'), std::string(72, 'w')}},
      {"a blank only in front", " " + std::string(90, 'w'), {" " + std::string(75, 'w'), std::string(15, 'w')}},
  };
  for (const Case& c : cases) {
    // The line as a middle line (ended by E3h) and as the last one.
    for (bool last : {false, true}) {
      const std::string text = "before\xE3" + c.line + (last ? "" : "\xE3" "after");
      LineList list = ReplyLineList(text, " * tag");
      // With fewer than three lines, the range of pieces taken below could end before it begins.
      ASSERT_GE(list.Count(), 3u) << c.name;
      EXPECT_EQ(list.lines.front(), "before") << c.name;
      EXPECT_EQ(list.lines.back(), " * tag") << c.name;
      // Leaves out "before" at the front and the tag line at the end, and "after" too when the
      // tested line is in the middle.
      std::vector<std::string> pieces(list.lines.begin() + 1, list.lines.end() - (last ? 1 : 2));
      if (!last) {
        EXPECT_EQ(list.lines[list.Count() - 2], "after") << c.name;
      }
      for (const std::string& p : pieces) EXPECT_LE(p.size(), kReplyLineWidth) << c.name;
      // A blank at the last break is not stored: 76 letters and a blank give one line of 76. The
      // expected text must lose it as well.
      std::string sent = c.line;
      while (!sent.empty() && sent.back() == ' ') sent.pop_back();  // a blank at a last break
      EXPECT_EQ(joined(pieces, sent), sent) << c.name << (last ? " (last)" : "");
      // Cases without a list rely on the width limit and the joined text alone.
      if (!c.first.empty()) {
        EXPECT_EQ(pieces, c.first) << c.name << (last ? " (last)" : "");
      }
    }
  }
}

TEST(ReplyLines, MoreThanFourHundredLinesAreAllKept) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::to_string(i % 10) + "\xE3";
  LineList list = ReplyLineList(PrepareReplyText(text, false), " * tag");
  ASSERT_EQ(list.Count(), 1001u);
  EXPECT_EQ(list.lines[999], "9");
}

// The walk over a file of replies.
std::vector<Reply> walk(const std::string& file, const std::string& id, bool* own = nullptr) {
  SpanReplySource source(bytes_of(file));
  ReplyFileReader reader(source);
  std::vector<Reply> out;
  const bool mine = reader.ReadBlockZero(id);
  // Set before the early return, so that a refused file is reported to the caller as well.
  if (own) *own = mine;
  if (!mine) return out;
  reader.ReadFirstHeader();
  Reply r;
  while (reader.Next(r)) out.push_back(r);
  // A file that stops in the middle of a block counts as an end of data, not as a read error.
  EXPECT_FALSE(reader.ReadFailed());
  return out;
}

TEST(ReplyFileWalk, ReadsEveryReplyWithItsText) {
  ReplySpec a, b;
  a.text = std::string(130, 'a') + "\xE3";
  b.subject = "Second";
  b.text = "b\xE3";
  const auto replies = walk(test::ReplyFile("MYBBS", {a, b}), "MYBBS");
  ASSERT_EQ(replies.size(), 2u);
  // The 131 bytes of text take up two blocks, and the walk returns them whole with their filler;
  // trimming is left to PrepareReplyText.
  EXPECT_EQ(replies[0].text.size(), 256u);
  EXPECT_EQ(replies[0].text.substr(0, 131), a.text);
  EXPECT_EQ(replies[1].header.subject, "Second");
  EXPECT_EQ(replies[1].text.size(), 128u);
}

TEST(ReplyFileWalk, HostileCountsAndShortFilesEndTheWalkKeepingWhatCameBefore) {
  ReplySpec good;
  struct Case {
    const char* what;
    std::string tail;  // after one good reply
    size_t replies;
  };
  // Sets the count field as free text, so that it need not agree with the blocks that really
  // follow.
  auto with_blocks = [](const std::string& blocks) {
    ReplySpec r;
    r.blocks = blocks;
    return test::ReplyBytes(r);
  };
  // The count includes the header block, so 2 is the least that carries text, and 250 is the most
  // accepted: 249 * 128 = 31872 bytes. At 251 the text would be 32000 bytes, and the walk ends
  // there. A count in range is accepted even if the file is shorter, with the text cut at its end.
  const std::vector<Case> cases = {
      {"nothing more", "", 1},
      {"blank filler: count 0", std::string(256, ' '), 1},
      {"count 1", with_blocks("1"), 1},
      {"negative count", with_blocks("-3"), 1},
      {"not a number", with_blocks("lots"), 1},
      {"text of 32000 bytes", with_blocks("251"), 1},
      {"huge count", with_blocks("999999"), 1},
      {"count beyond the file", with_blocks("250"), 2},  // the text ends at the file's end
      {"half a header block", std::string(60, ' '), 1},
      {"largest text that fits", with_blocks("250") + std::string(249 * 128, 'x'), 2},
  };
  for (const Case& c : cases) {
    const auto replies = walk(test::ReplyFile("MYBBS", {good}) + c.tail, "MYBBS");
    EXPECT_EQ(replies.size(), c.replies) << c.what;
    if (replies.size() == 2) {
      EXPECT_LE(replies[1].text.size(), 249u * 128u) << c.what;
    }
  }
}

TEST(ReplyFileWalk, AForeignOrShortBlockZeroGivesNothing) {
  bool own = true;
  EXPECT_TRUE(walk(test::ReplyFile("OTHER", {ReplySpec{}}), "MYBBS", &own).empty());
  EXPECT_FALSE(own);
  // Five bytes are not a whole block, so the file is refused although they spell the right id.
  EXPECT_TRUE(walk("MYBBS", "MYBBS", &own).empty());
  EXPECT_FALSE(own);
  EXPECT_TRUE(walk(test::BlockZero("MYBBS"), "MYBBS", &own).empty());
  // An own file without replies gives the same empty list as a foreign one, so only this flag
  // tells them apart.
  EXPECT_TRUE(own);
}

// A source that fails after a number of bytes, as a bad sector would.
class FailingSource : public ReplySource {
 public:
  FailingSource(std::string bytes, size_t fail_at) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  int64_t Read(uint8_t* buffer, size_t count) override {
    // A negative result means an error; 0 would look like the normal end of the data.
    if (pos_ >= fail_at_) return -1;
    // A read that crosses fail_at_ still delivers the bytes before it, and only the next call
    // fails. At the end of the data n becomes 0.
    size_t n = std::min({count, bytes_.size() - pos_, fail_at_ - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }

 private:
  std::string bytes_;
  size_t fail_at_;
  size_t pos_ = 0;
};

TEST(ReplyFileWalk, AReadErrorEndsTheWalkAndIsReported) {
  ReplySpec r;
  const std::string file = test::ReplyFile("MYBBS", {r, r, r});
  // Two replies of two blocks each plus block 0 make 5 blocks, so the error strikes where the
  // third reply's header begins.
  FailingSource source(file, 128 * 5);  // block 0, two replies, then the error
  ReplyFileReader reader(source);
  ASSERT_TRUE(reader.ReadBlockZero("MYBBS"));
  reader.ReadFirstHeader();
  Reply got;
  int n = 0;
  while (reader.Next(got)) ++n;
  EXPECT_EQ(n, 2);
  // Next returns false for an error and for the end alike, so a caller has to ask here before
  // taking the walk as complete.
  EXPECT_TRUE(reader.ReadFailed());
}

}  // namespace
}  // namespace telmor
