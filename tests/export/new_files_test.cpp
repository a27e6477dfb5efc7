/*
 * Checks the list of files new since the caller's previous call: the date arithmetic, the layout
 * of a line, the walk through a directory's entries and the export that puts the list in a packet.
 * The fixture tests write the directory list, then a .SL2 file per directory, then call List and
 * read the result back from the work directory. The walk starts at the newest entry and follows
 * the links to older ones until a date is too old or invalid. SetUp puts the previous call at 1
 * January 1991, the day to read the cases' dates against.
 */
#include "export/new_files.h"

#include <sys/stat.h>

#include "export/qwk_export.h"
#include "export_fixture.h"
#include "writers/host_writers.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::ExportTest;
using test::Lines;

struct FileSpec {
  std::string name;
  DateBytes date;
  // Listed divided by eight with a K: 800 appears as 100K and 1000 as 125K.
  int32_t size = 800;
  int32_t downloads = 3;
  uint8_t flag = 0;
  std::string description = "A file";
};

class NewFilesTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    mkdir((dir_ / "FILES").c_str(), 0777);
    set_previous_call(91, 1, 1);
  }

  // A directory file: the files given oldest first, each linked to the one
  // before it; the last is the newest.
  void WriteDirectory(const std::string& name, const std::vector<FileSpec>& files,
                      uint8_t level = 0, uint32_t attributes = 0) {
    std::vector<Bytes> records;
    for (size_t i = 0; i < files.size(); ++i) {
      const FileSpec& f = files[i];
      Bytes r = NameKeyRecord(256, f.name);
      // Record numbers count from 1, so index i is the number of the file before this one. The
      // oldest file gets 0, which ends the chain; the third gets 2.
      PutI32(r, 13, static_cast<int32_t>(i));  // the next older entry
      PutText(r, 30, 164, f.description);
      PutI32(r, 194, f.size);
      PutU8(r, 204, f.date.year);
      PutU8(r, 205, f.date.month);
      PutU8(r, 206, f.date.day);
      PutI32(r, 207, f.downloads);
      PutU8(r, 214, f.flag);
      records.push_back(r);
    }
    const std::string path = dir_ / ("FILES/" + name + ".SL2");
    const auto numbers = WriteTreeFile(path, 256, records, CompareNames, 12 + 256);
    ASSERT_EQ(numbers.size(), files.size());
    // The links above were written before the record numbers were known, so they hold only if the
    // records are numbered in the order given.
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<int32_t>(i + 1));
    Bytes h(256, 0);
    DosFile f;
    ASSERT_EQ(f.Open(path, OpenMode::kReadWrite), kDosOk);
    // The header is read back and changed in place, so that what WriteTreeFile stored in its other
    // bytes survives.
    ASSERT_EQ(f.ReadAt(12, h.data(), h.size()), kDosOk);
    // The walk starts here: the newest file is the last record, so its number equals the count of
    // files.
    PutI32(h, 4, static_cast<int32_t>(files.size()));
    // A caller whose level is below this one does not see the directory.
    PutU8(h, 12, level);
    PutU32(h, 13, attributes);
    PutText(h, 17, 41, name + " files");
    ASSERT_EQ(f.WriteAt(12, h.data(), h.size()), kDosOk);
  }
  void WriteDirectoryList(const std::vector<std::string>& names) {
    std::vector<AreaSpec> areas;
    for (const auto& n : names) {
      AreaSpec a;
      a.name = n;
      // Must lead to the FILES folder made in SetUp, where WriteDirectory puts its files.
      a.data_path = "T:\\FILES\\";
      a.title = n;
      areas.push_back(a);
    }
    ASSERT_FALSE(WriteDirectoryFile(DirectoryPath(), areas).empty());
  }
  uint16_t List() {
    uint16_t count = 0;
    Must(WriteNewFilesList(sys_, caller_, count));
    return count;
  }
  std::vector<std::string> Listed() const { return Lines(test::ReadFile(Work(kNewFilesName))); }
};

// For 1 March 2024, 33 years of 365 days and 8 leap days make 12053, and the 60 days of January
// and February bring it to 12113. An invalid date on either side gives -1, the same as one day too
// early, so the walk needs no separate test for it.
TEST(CompareDatesTest, DayDifferencesAndInvalidDates) {
  struct Case {
    DateBytes a, b;
    int32_t diff;
  };
  const Case cases[] = {
      {{91, 1, 6}, {91, 1, 6}, 0},
      {{91, 1, 7}, {91, 1, 6}, 1},
      {{90, 12, 31}, {91, 1, 1}, -1},
      {{24, 3, 1}, {91, 1, 1}, 12113},  // 2024: this century
      {{0, 0, 0}, {91, 1, 1}, -1},      // a zeroed date is invalid
      {{91, 1, 1}, {91, 2, 30}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareDates(c.a, c.b), c.diff) << int(c.a.year) << "-" << int(c.a.month);
}

TEST(NewFileLineTest, ColumnsOfAFileLine) {
  FileEntry e;
  e.name = "TELMOR.ZIP";
  e.flag = 1;
  e.size = 1000;
  e.downloads = 42;
  e.date = {91, 1, 6};
  e.description = "The door";
  EXPECT_EQ(NewFileLine(e), " TELMOR.ZIP   *  125K    42  01-06-91  The door");
  EXPECT_EQ(Centred("ab"), std::string(39, ' ') + "ab" + std::string(39, ' '));
  // Lines are 80 columns wide. Of the 77 blanks around three characters the odd one goes to the
  // right; a text of 81 is left as it is.
  EXPECT_EQ(Centred("abc"), std::string(38, ' ') + "abc" + std::string(39, ' '));
  EXPECT_EQ(Centred(std::string(81, 'x')), std::string(81, 'x'));
}

TEST_F(NewFilesTest, NewFilesListedNewestFirstUntilAnOldOne) {
  WriteDirectoryList({"UPLOADS", "ARCHIVE"});
  WriteDirectory("UPLOADS", {{"OLD.ZIP", {90, 6, 1}},
                             {"SAMEDAY.ZIP", {91, 1, 1}},
                             {"NEW.ZIP", {24, 5, 17}, 1000, 7, 1, "This century"}});
  WriteDirectory("ARCHIVE", {{"ANCIENT.ZIP", {89, 1, 1}}});  // no heading at all
  EXPECT_EQ(List(), 2);
  const auto l = Listed();
  // Four opening lines, five of heading for UPLOADS, two files and two closing lines. ARCHIVE adds
  // nothing, because its newest file is already too old.
  ASSERT_EQ(l.size(), 4u + 5u + 2u + 2u);
  EXPECT_EQ(l[1], Centred("Created by The CORDAL Engine 1.02"));
  EXPECT_EQ(l[4], Centred("UPLOADS"));
  EXPECT_EQ(l[5], Centred("\xB0\xB1\xB2 UPLOADS files \xB2\xB1\xB0"));
  EXPECT_EQ(l[7], "  Filename   St  Size  D/Ls  Date      Description");
  EXPECT_EQ(l[8], std::string(80, '\xC4'));
  EXPECT_EQ(l[9], " NEW.ZIP      *  125K     7  05-17-24  This century");
  EXPECT_EQ(l[10], " SAMEDAY.ZIP     100K     3  01-01-91  A file");  // the day of the call counts
  EXPECT_EQ(l[11], std::string(80, '\xCD'));
  EXPECT_EQ(l[12], "");
}

// In the last case B.ZIP is listed and the zeroed date then stops the walk, so A.ZIP is not
// reached although it is new enough: the count is 1, not 2.
TEST_F(NewFilesTest, WalksThatListNothing) {
  struct Case {
    const char* what;
    DateBytes previous_call;
    std::vector<FileSpec> files;
    uint8_t level;
    uint16_t count;
  };
  const Case cases[] = {
      {"invalid previous-call date", {91, 13, 1}, {{"A.ZIP", {91, 5, 5}}}, 0, 0},
      {"hidden directory", {91, 1, 1}, {{"A.ZIP", {91, 5, 5}}}, 30, 0},
      {"a zeroed date ends the list", {91, 1, 1},
       {{"A.ZIP", {91, 5, 5}}, {"ZERO.ZIP", {0, 0, 0}}, {"B.ZIP", {91, 6, 6}}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_previous_call(c.previous_call.year, c.previous_call.month, c.previous_call.day);
    WriteDirectoryList({"UPLOADS"});
    WriteDirectory("UPLOADS", c.files, c.level);
    EXPECT_EQ(List(), c.count);
    // The list file exists only when it has a file to show.
    EXPECT_EQ(InWork(kNewFilesName), c.count > 0);
  }
}

// Links sit at byte 13 of a 256-byte record, after 12 bytes and the header record. With the loop
// both files are still counted once each; with B's link at 99, past the two records, only B is.
TEST_F(NewFilesTest, DamagedChainEndsTheList) {
  WriteDirectoryList({"UPLOADS"});
  WriteDirectory("UPLOADS", {{"A.ZIP", {91, 5, 5}}, {"B.ZIP", {91, 6, 6}}});
  // The older link of A points back at B: a loop.
  PokeByte(dir_ / "FILES/UPLOADS.SL2", 12 + 256 + 13, 2);
  EXPECT_EQ(List(), 2);
  // B's link leaves the file.
  PokeByte(dir_ / "FILES/UPLOADS.SL2", 12 + 256 + 256 + 13, 99);
  EXPECT_EQ(List(), 1);
}

TEST_F(NewFilesTest, EnginesListFilesWhenWantedAndAllowed) {
  WriteDirectoryList({"UPLOADS"});
  WriteDirectory("UPLOADS", {{"A.ZIP", {91, 5, 5}}});
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("ALPHA")}).empty());
  // A joined subboard without messages, so that the result code depends on the files list alone.
  WriteBase("ALPHA", 0, 0);
  uint16_t n = 0;
  int32_t mail = 0;
  in_.new_files_list = true;
  PutU8(sys_.record, cfg::kNewFilesLevel, 50);  // above the caller's level 20
  EXPECT_EQ(Must(ExportQwk(sys_, in_, caller_, n, mail)), kExportNothingNew);
  EXPECT_FALSE(InWork(kNewFilesName));
  // A level equal to the caller's is enough.
  PutU8(sys_.record, cfg::kNewFilesLevel, 20);
  EXPECT_EQ(Must(ExportQwk(sys_, in_, caller_, n, mail)), kExportDone);  // a new file is something to send
  EXPECT_TRUE(InWork(kNewFilesName));
  EXPECT_NE(CurrentConsole().Screen().Text().find("Scanning FILES" + std::string(9, ' ') + "   1 New Files"),
            std::string::npos)
      << CurrentConsole().Screen().Text();
}

}  // namespace
}  // namespace telmor
