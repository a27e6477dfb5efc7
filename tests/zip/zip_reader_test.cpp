// The ZIP reader on archives of Info-ZIP zip, of our pkzip, and on hostile
// archives built here: nothing is ever written outside the target
// directory, and each bad archive ends in a status or a skipped member.
#include "platform/zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/scratch.h"
#include "zip/zip_fixture.h"

namespace telmor::test {
namespace {

namespace fs = std::filesystem;
using Contents = std::vector<std::pair<std::string, std::string>>;

const std::string kPkzip = TELMOR_BIN_DIR "/pkzip";

// A scratch directory with the target "WORK" inside; the archive and
// anything a hostile name aims at lie beside it.
struct Unpack {
  // The directory has to be declared first: `work` and `archive` are built from it in declaration
  // order, and it is destroyed after them.
  ScratchDir d;
  std::string work = d / "WORK";
  std::string archive = d / "MYBBS.REP";
  ZipReport report;

  Unpack() { fs::create_directory(work); }

  // The archive is written before the snapshot, so it belongs to the expected state. Anything a
  // test plants beside or inside WORK has to be in place before this call. The result is the
  // reader's status, and details are left in `report`.
  int Run(const std::string& bytes) {
    WriteFile(archive, bytes);
    before_ = ListTree(d.Path(), "WORK");
    return ZipExtractAll(archive, work, &report);
  }
  // Nothing appeared, vanished or changed outside the target directory,
  // and inside it there are only regular files.
  void ExpectNothingOutside() const {
    // Valid only after Run, which fills `before_`. The comparison covers paths; a test that cares
    // about the content of an outside file reads that file itself.
    EXPECT_EQ(ListTree(d.Path(), "WORK"), before_);
    // One level is enough, because a subdirectory would itself fail the check for a regular file.
    for (const auto& e : fs::directory_iterator(work)) {
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
    }
  }
  // The order in the report is kept, so tests can compare it with the order of the members in the
  // archive.
  std::vector<std::string> SkippedNames() const {
    std::vector<std::string> n;
    for (const auto& s : report.skipped) n.push_back(s.name);
    return n;
  }

 private:
  std::set<std::string> before_;
};

TEST(ZipReader, UnpacksAnInfoZipArchive) {
  ScratchDir src;
  std::string big;
  // The largest product is 199999 * 7919 = 1583792081, which still fits a 32-bit int. The cast
  // keeps the low byte, so the data covers byte values well outside plain text.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 7919) >> 3));
  WriteFile(src / "MYBBS.MSG", big);
  WriteFile(src / "EMPTY.TXT", "");
  WriteFile(src / "mybbs.txt", "lower case\r\n");
  ASSERT_EQ(RunIn(src.Path(), {"zip", "-q", "R.ZIP", "MYBBS.MSG", "EMPTY.TXT", "mybbs.txt"}).exit_code, 0);
  Unpack u;
  ASSERT_EQ(u.Run(ReadFile(src / "R.ZIP")), kZipOk) << u.report.detail;
  // DirectoryContents sorts by byte value, so the lower case name has to come last in the expected
  // list.
  EXPECT_EQ(DirectoryContents(u.work),
            (Contents{{"EMPTY.TXT", ""}, {"MYBBS.MSG", big}, {"mybbs.txt", "lower case\r\n"}}));
  EXPECT_EQ(u.report.extracted.size(), 3u);
  EXPECT_TRUE(u.report.skipped.empty());
  u.ExpectNothingOutside();
}

TEST(ZipReader, UnpacksAnArchiveOfOurPkzip) {
  ScratchDir src;
  WriteFile(src / "MYBBS.MSG", std::string(5000, '\xe3'));
  WriteFile(src / "LASTREAD.TLM", "kept out");
  // The excluded file never enters the archive, so a single file is expected after unpacking.
  ASSERT_EQ(RunIn(src.Path(), {kPkzip, "-m", "-x*.TLM", "MYBBS.REP"}).exit_code, 0);
  Unpack u;
  ASSERT_EQ(u.Run(ReadFile(src / "MYBBS.REP")), kZipOk) << u.report.detail;
  EXPECT_EQ(DirectoryContents(u.work), (Contents{{"MYBBS.MSG", std::string(5000, '\xe3')}}));
}

TEST(ZipReader, UnpacksDespiteXmodemPadding) {
  const std::string zip = MakeZip({{"MYBBS.MSG", "reply"}, {"B.TXT", std::string(300, 'b')}});
  // XMODEM fills its last block of 128 or 1024 bytes, so 127 and 1023 are the longest paddings the
  // two block sizes can produce.
  for (size_t pad : {1u, 100u, 127u, 1023u}) {
    SCOPED_TRACE(pad);
    Unpack u;
    ASSERT_EQ(u.Run(zip + std::string(pad, '\x1a')), kZipOk) << u.report.detail;
    EXPECT_EQ(DirectoryContents(u.work), (Contents{{"B.TXT", std::string(300, 'b')}, {"MYBBS.MSG", "reply"}}));
  }
}

TEST(ZipReader, UnpacksAnInfoZipArchiveWithACommentAndPadding) {
  // The comment ends in 1Ah itself: only the bytes after it are padding.
  ScratchDir src;
  WriteFile(src / "MYBBS.MSG", "reply");
  ASSERT_EQ(RunIn(src.Path(), {"zip", "-q", "R.ZIP", "MYBBS.MSG"}).exit_code, 0);
  // RunIn connects standard input to /dev/null, so a shell pipe is needed to hand zip the comment.
  // The doubled backslash leaves \032 for printf, which is octal for 1Ah.
  RunResult c = RunIn(src.Path(), {"sh", "-c", "printf 'note\\032' | zip -q -z R.ZIP"});
  ASSERT_EQ(c.exit_code, 0) << c.output;
  Unpack u;
  // The archive now ends in 41 bytes of 1Ah, of which the first belongs to the comment. Stripping
  // all of them would leave the comment one byte shorter than its recorded length.
  ASSERT_EQ(u.Run(ReadFile(src / "R.ZIP") + std::string(40, '\x1a')), kZipOk) << u.report.detail;
  EXPECT_EQ(DirectoryContents(u.work), (Contents{{"MYBBS.MSG", "reply"}}));
}

// `landed` is in sorted order, as DirectoryContents returns it, while `skipped` follows the order
// of the members.
struct SkipCase {
  const char* what;
  std::vector<FixtureMember> members;  // "@" at the front of a name: the scratch directory
  Contents landed;
  std::vector<std::string> skipped;
};

TEST(ZipReader, SkipsMembersThatMustNotLand) {
  // BaseName alone would turn "../x" into "x", yet such a member has to be skipped, as do absolute
  // names and drive prefixes. Plain directories are only stripped, so "a/b/MYBBS.MSG" lands as
  // MYBBS.MSG. Of two members with the same base name the first wins. The literal "A\x01" "B" is
  // split because B is a hex digit and would otherwise become part of the escape.
  const SkipCase cases[] = {
      {"climbing out", {{"../x", "up"}, {"OK.TXT", "ok"}}, {{"OK.TXT", "ok"}}, {"../x"}},
      {"climbing in the middle", {{"a/../../x", "up"}, {"a\\..\\y", "up"}}, {}, {"a/../../x", "a\\..\\y"}},
      {"absolute", {{"@/x", "abs"}, {"\\x", "abs"}, {"C:\\x", "abs"}, {"C:x", "abs"}}, {},
       {"@/x", "\\x", "C:\\x", "C:x"}},
      {"directories in the name", {{"a/b/MYBBS.MSG", "m"}, {"c\\d\\E.TXT", "e"}},
       {{"E.TXT", "e"}, {"MYBBS.MSG", "m"}}, {}},
      {"device names", {{"CON", "c"}, {"con.msg", "c"}, {"dir/LPT1", "l"}, {"NUL.TXT", "n"}, {"CONTROL.DAT", "ok"}},
       {{"CONTROL.DAT", "ok"}}, {"CON", "con.msg", "dir/LPT1", "NUL.TXT"}},
      {"control characters", {{"A\x01" "B", "x"}, {"NEW\nLINE", "x"}, {"X\x7f", "x"}}, {},
       {"A\x01" "B", "NEW\nLINE", "X\x7f"}},
      {"empty and dot names", {{"", "x"}, {".", "x"}, {"a/.", "x"}}, {}, {"", ".", "a/."}},
      {"directory entries", {{"SUB/", ""}, {"SUB\\", ""}, {"SUB/F.TXT", "f"}}, {{"F.TXT", "f"}}, {"SUB/", "SUB\\"}},
      {"directory by its mode", {{"SUBDIR", "", S_IFDIR | 0755}}, {}, {"SUBDIR"}},
      {"link by its mode", {{"MYBBS.MSG", "/etc/passwd", S_IFLNK | 0777}}, {}, {"MYBBS.MSG"}},
      {"special file", {{"FIFO", "", S_IFIFO | 0644}}, {}, {"FIFO"}},
      {"one base name twice", {{"a/X.TXT", "first"}, {"b/X.TXT", "second"}}, {{"X.TXT", "first"}}, {"b/X.TXT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Unpack u;
    std::vector<FixtureMember> members = c.members;
    std::vector<std::string> skipped = c.skipped;
    for (auto& m : members) {
      // The absolute name points into the scratch directory beside WORK, so a reader that obeyed
      // it would create a file that ExpectNothingOutside notices.
      if (m.name.rfind("@", 0) == 0) m.name = u.d.Path() + m.name.substr(1);
    }
    for (auto& s : skipped) {
      // Skipped members are reported under their stored names, so the expected names need the same
      // replacement.
      if (s.rfind("@", 0) == 0) s = u.d.Path() + s.substr(1);
    }
    // The status is still kZipOk: a refused member is left out, and the rest of the archive is
    // unpacked.
    ASSERT_EQ(u.Run(MakeZip(members)), kZipOk) << u.report.detail;
    EXPECT_EQ(DirectoryContents(u.work), c.landed);
    EXPECT_EQ(u.SkippedNames(), skipped);
    u.ExpectNothingOutside();
  }
}

TEST(ZipReader, SkipsInfoZipLinksAndDirectories) {
  ScratchDir src;
  WriteFile(src / "outside.txt", "secret");
  fs::create_symlink(src / "outside.txt", src / "LINK.MSG");
  fs::create_directory(src / "SUB");
  WriteFile(src / "SUB/MYBBS.MSG", "m");
  // With -y zip stores the link itself rather than the file it points to, and -r adds an entry
  // "SUB/" for the directory. Both kinds have to be skipped, while the file below SUB lands under
  // its base name.
  RunResult r = RunIn(src.Path(), {"zip", "-q", "-r", "-y", "R.ZIP", "LINK.MSG", "SUB"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  Unpack u;
  ASSERT_EQ(u.Run(ReadFile(src / "R.ZIP")), kZipOk) << u.report.detail;
  EXPECT_EQ(DirectoryContents(u.work), (Contents{{"MYBBS.MSG", "m"}}));
  std::vector<std::string> skipped = u.SkippedNames();
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"LINK.MSG", "SUB/"}));
  u.ExpectNothingOutside();
}

TEST(ZipReader, NeverFollowsOrReplacesWhatIsInTheTargetAlready) {
  Unpack u;
  WriteFile(u.d / "outside.txt", "secret");
  // Opening this name for writing in the usual way would follow the link and overwrite
  // outside.txt.
  fs::create_symlink(u.d / "outside.txt", u.work + "/MYBBS.MSG");
  // A dangling link is the harder case: a check that follows links reports that nothing is there,
  // and creating the file would then make nowhere.txt outside the target.
  fs::create_symlink(u.d / "nowhere.txt", u.work + "/DANGLING.TXT");
  WriteFile(u.work + "/OLD.TXT", "old");
  ASSERT_EQ(u.Run(MakeZip({{"MYBBS.MSG", "overwrite"}, {"DANGLING.TXT", "create"}, {"OLD.TXT", "new"}})), kZipOk);
  EXPECT_EQ(ReadFile(u.d / "outside.txt"), "secret");
  EXPECT_FALSE(FileExists(u.d / "nowhere.txt"));
  EXPECT_EQ(ReadFile(u.work + "/OLD.TXT"), "old");
  EXPECT_EQ(u.SkippedNames(), (std::vector<std::string>{"MYBBS.MSG", "DANGLING.TXT", "OLD.TXT"}));
  EXPECT_EQ(u.report.skipped[0].reason, "exists");
}

// Byte surgery on a one-member archive.
std::string patched(std::string zip, const std::function<void(Bytes&, size_t local, size_t central)>& patch) {
  // Both offsets are taken from the unpatched archive, so a patch should change bytes in place;
  // inserting or removing some would leave the second offset wrong.
  Bytes b(zip.begin(), zip.end());
  patch(b, LocalHeaderOffset(zip), CentralHeaderOffset(zip));
  return std::string(b.begin(), b.end());
}

// Local header: method at 8, CRC at 14, sizes at 18 and 22, name length 26.
// Central header: method at 10, CRC at 16, sizes at 20 and 24.
constexpr size_t kLocalMethod = 8, kLocalSize = 22, kLocalNameLength = 26, kLocalHeader = 30;
constexpr size_t kCentralMethod = 10, kCentralSize = 24;

// The archive is a function so that the large ones, up to 66 MiB of input, are built only when
// their row runs and are freed before the next.
struct FailCase {
  const char* what;
  std::function<std::string()> archive;
  int status;
};

TEST(ZipReader, FailsOnArchivesItCannotTrust) {
  const std::string one = MakeZip({{"MYBBS.MSG", std::string(4000, 'r')}});
  const std::string zeros(1 << 20, '\0');
  // Losing the end record makes the file no archive at all, whereas an intact end record with
  // wrong contents before it counts as damage. Trailing bytes are forgiven only when they are 1Ah
  // padding, so ordinary text after the end is damage too.
  const FailCase cases[] = {
      {"not a ZIP", [] { return std::string("This is a plain text file, not an archive.\r\n"); }, kZipNotArchive},
      {"empty file", [] { return std::string(); }, kZipNotArchive},
      {"only padding", [] { return std::string(256, '\x1a'); }, kZipNotArchive},
      {"first half", [&] { return one.substr(0, one.size() / 2); }, kZipNotArchive},
      {"end record cut", [&] { return one.substr(0, one.size() - 5); }, kZipNotArchive},
      {"member data cut out", [&] { return one.substr(0, 40) + one.substr(60); }, kZipDamaged},
      {"garbage after the end", [&] { return one + "TRAILING GARBAGE"; }, kZipDamaged},
      {"data corrupted",
       [&] {
         return patched(one, [](Bytes& b, size_t l, size_t) {
           // The data follows the 30 fixed bytes and the name. With the header at offset 0 and the
           // nine letters of MYBBS.MSG it starts at 39, so the byte flipped below is at 42.
           size_t data = l + kLocalHeader + GetU16(b, l + kLocalNameLength);
           b[data + 3] ^= 0x55;
         });
       },
       kZipDamaged},
      {"no member", [] { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }, kZipNoMember},
      {"unknown method",
       [&] {
         return patched(one, [](Bytes& b, size_t l, size_t c) {
           // Both headers get the same method, so the reader has to fail on the method itself and
           // not on a disagreement between the two.
           PutU16(b, l + kLocalMethod, 6);  // implode, of early PKZIP
           PutU16(b, c + kCentralMethod, 6);
         });
       },
       kZipUnsupported},
      {"size recorded too small",
       [&] {
         return patched(MakeZip({{"MYBBS.MSG", zeros}}), [](Bytes& b, size_t l, size_t c) {
           // Both headers claim 1000 bytes while the data unpacks to 1048576. Since they agree,
           // only counting the bytes that really come out can reveal the lie.
           PutU32(b, l + kLocalSize, 1000);
           PutU32(b, c + kCentralSize, 1000);
         });
       },
       kZipDamaged},
      {"member over 32 MiB", [] { return MakeZip({{"BIG.MSG", std::string((32 << 20) + 1, '\0')}}); },
       kZipMemberTooLarge},
      {"over 64 MiB in all",
       [] {
         // Each part of 22 MiB is below the limit for one member, and two make 44 MiB. The third
         // brings the total to 66 MiB, so only the limit for the whole archive can trip.
         std::string part(22 << 20, '\0');
         return MakeZip({{"A.MSG", part}, {"B.MSG", part}, {"C.MSG", part}});
       },
       kZipArchiveTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Unpack u;
    int status = u.Run(c.archive());
    EXPECT_EQ(status, c.status) << ZipStatusText(status) << ": " << u.report.detail;
    EXPECT_FALSE(u.report.detail.empty());
    // A failed archive leaves the target empty, even if some of its members were good.
    EXPECT_TRUE(DirectoryContents(u.work).empty());
    u.ExpectNothingOutside();
  }
}

TEST(ZipReader, TakesSizesAtExactlyTheLimit) {
  Unpack u;
  // Both limits are inclusive: each member has exactly 32 MiB and together they reach exactly 64
  // MiB. With the oversized rows above, this pins the member limit to the byte.
  ASSERT_EQ(u.Run(MakeZip({{"A.MSG", std::string(32 << 20, '\0')}, {"B.MSG", std::string(32 << 20, '\0')}})),
            kZipOk)
      << u.report.detail;
  EXPECT_EQ(fs::file_size(u.work + "/A.MSG"), 32u << 20);
  EXPECT_EQ(fs::file_size(u.work + "/B.MSG"), 32u << 20);
}

TEST(ZipReader, FailsOnAnEncryptedMember) {
  ScratchDir src;
  WriteFile(src / "MYBBS.MSG", "secret reply");
  ASSERT_EQ(RunIn(src.Path(), {"zip", "-q", "-P", "pass", "R.ZIP", "MYBBS.MSG"}).exit_code, 0);
  Unpack u;
  // Encryption fails the archive as a whole instead of adding the member to the skipped list.
  EXPECT_EQ(u.Run(ReadFile(src / "R.ZIP")), kZipUnsupported) << u.report.detail;
  EXPECT_TRUE(DirectoryContents(u.work).empty());
}

TEST(ZipReader, ReportsAMissingArchiveAndAMissingTarget) {
  ScratchDir d;
  ZipReport report;
  EXPECT_EQ(ZipExtractAll(d / "NONE.REP", d.Path(), &report), kZipCannotOpen);
  EXPECT_NE(report.detail.find("NONE.REP"), std::string::npos);
  WriteFile(d / "MYBBS.REP", MakeZip({{"MYBBS.MSG", "m"}}));
  // A missing target counts as a write failure, and the reader must not create the directory to
  // get round it.
  EXPECT_EQ(ZipExtractAll(d / "MYBBS.REP", d / "NO_DIR", &report), kZipWriteFailed);
  EXPECT_FALSE(FileExists(d / "NO_DIR"));
  // On Linux a directory can be opened for reading, so a successful open alone does not prove that
  // there is an archive to read.
  EXPECT_EQ(ZipExtractAll(d.Path(), d.Path(), &report), kZipCannotOpen);  // a directory
}

}  // namespace
}  // namespace telmor::test
