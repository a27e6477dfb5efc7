// The archiver, run as the door runs it, checked with Info-ZIP unzip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "zip/zip_fixture.h"

namespace telmor::test {
namespace {

// This has to be an absolute path. RunIn changes directory before it starts the program, and a
// name containing a slash is not searched on PATH.
const std::string kPkzip = TELMOR_BIN_DIR "/pkzip";

// Member names of an archive as Info-ZIP lists them, sorted.
std::vector<std::string> unzip_names(const std::string& archive) {
  // The command runs in "/", so callers pass an absolute archive path. The -Z1 listing is bare
  // names, one to a line, which is why each line can be taken whole.
  RunResult r = RunIn("/", {"unzip", "-Z1", archive});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::string> names;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

std::string unzip_member(const std::string& archive, const std::string& name) {
  // The exit code is not looked at. RunIn mixes error output into the result, so a member that
  // cannot be read shows up as a content mismatch in the caller's comparison.
  return RunIn("/", {"unzip", "-p", archive, name}).output;
}

// unzip -t unpacks each member in memory and compares its CRC, while -l only reads the directory.
// The checks are EXPECTs, so the calling test goes on after a failure.
void expect_tested_clean(const std::string& archive) {
  RunResult t = RunIn("/", {"unzip", "-t", archive});
  EXPECT_EQ(t.exit_code, 0) << t.output;
  RunResult l = RunIn("/", {"unzip", "-l", archive});
  EXPECT_EQ(l.exit_code, 0) << l.output;
}

// A work directory as the export leaves it, plus things pkzip must not take.
void lay_out_packet(const ScratchDir& d, const std::string& work) {
  std::filesystem::create_directory(work);
  WriteFile(work + "/MESSAGES.DAT", std::string(3000, 'M'));
  WriteFile(work + "/CONTROL.DAT", "MYBBS\r\n");
  WriteFile(work + "/DOOR.ID", "DOOR = TELMOR\r\n");
  // The length is given because the data starts with a NUL byte, which would otherwise make the
  // string empty.
  WriteFile(work + "/001.NDX", std::string("\x00\x01\x02\x03\x04", 5));
  WriteFile(work + "/LASTREAD.TLM", "pointers");
  WriteFile(work + "/other.tlm", "lower case work file");
  std::filesystem::create_directory(work + "/SUB");
  WriteFile(work + "/SUB/INNER.DAT", "inside");
  WriteFile(d / "outside.txt", "secret");
  // If pkzip followed this link, the text from outside the work directory would end up in the
  // packet as LINK.DAT.
  std::filesystem::create_symlink(d / "outside.txt", work + "/LINK.DAT");
}

// `packed` has to be written in sorted byte order, since it is compared directly with the result
// of unzip_names. Upper case sorts before lower case, so "other.tlm" comes last.
struct ExcludeCase {
  std::string option;
  std::vector<std::string> packed;
  std::vector<std::string> left;  // regular files still in the directory
};

TEST(Pkzip, MovesEveryRegularFileButTheExcludedPattern) {
  const ExcludeCase cases[] = {
      {"-x*.TLM", {"001.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT"}, {"LASTREAD.TLM", "other.tlm"}},
      {"-x*.tlm", {"001.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT"}, {"LASTREAD.TLM", "other.tlm"}},
      {"-xlastread.tlm",
       {"001.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT", "other.tlm"},
       {"LASTREAD.TLM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ScratchDir d;
    std::string work = d / "TELMOR1.@@@";
    lay_out_packet(d, work);
    // The work directory is the current directory of the run: pkzip collects its files from there
    // and also creates the archive there, among the files it is packing.
    RunResult r = RunIn(work, {kPkzip, "-m", c.option, "MYBBS1.QWK"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");  // nothing for the caller's line on success
    std::string archive = work + "/MYBBS1.QWK";
    expect_tested_clean(archive);
    EXPECT_EQ(unzip_names(archive), c.packed);
    EXPECT_EQ(unzip_member(archive, "MESSAGES.DAT"), std::string(3000, 'M'));
    EXPECT_EQ(unzip_member(archive, "001.NDX"), std::string("\x00\x01\x02\x03\x04", 5));
    // With -m a file is deleted once it is packed, so each name found in the archive must be gone
    // from the directory, and each excluded one must still be there.
    for (const auto& p : c.packed) EXPECT_FALSE(FileExists(work + "/" + p)) << p;
    for (const auto& l : c.left) EXPECT_TRUE(FileExists(work + "/" + l)) << l;
    // Directories, their files and links are neither packed nor touched.
    EXPECT_EQ(ReadFile(work + "/SUB/INNER.DAT"), "inside");
    EXPECT_TRUE(std::filesystem::is_symlink(work + "/LINK.DAT"));
    EXPECT_EQ(ReadFile(d / "outside.txt"), "secret");
  }
}

TEST(Pkzip, LeavesTheArchiveItselfOutAndReplacesAnOldOne) {
  ScratchDir d;
  WriteFile(d / "OLD.TXT", "old packet");
  ASSERT_EQ(RunIn(d.Path(), {"zip", "-q", "MYBBS1.QWK", "OLD.TXT"}).exit_code, 0);
  // With its source file gone, OLD.TXT exists only inside the old archive. If pkzip added to that
  // archive instead of replacing it, the listing below would show two members.
  ASSERT_EQ(unlink((d / "OLD.TXT").c_str()), 0);
  WriteFile(d / "MESSAGES.DAT", "new");
  RunResult r = RunIn(d.Path(), {kPkzip, "-m", "-x*.TLM", "MYBBS1.QWK"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(unzip_names(d / "MYBBS1.QWK"), std::vector<std::string>{"MESSAGES.DAT"});
  // The tree holds nothing but the archive: the packed file was moved and no temporary file stayed
  // behind.
  EXPECT_EQ(ListTree(d.Path()), (std::set<std::string>{"MYBBS1.QWK"}));
}

TEST(Pkzip, LeavesANewArchiveOutWhenNamedWithADirectory) {
  // "./X" and an absolute path name the current directory too.
  for (const bool absolute : {false, true}) {
    ScratchDir d;
    WriteFile(d / "MESSAGES.DAT", "m");
    // Neither spelling equals the bare name "MYBBS1.QWK" that a directory listing gives, so
    // comparing the argument as text would not be enough to recognise the archive.
    std::string name = absolute ? d / "MYBBS1.QWK" : "./MYBBS1.QWK";
    RunResult r = RunIn(d.Path(), {kPkzip, "-m", "-x*.TLM", name});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(unzip_names(d / "MYBBS1.QWK"), std::vector<std::string>{"MESSAGES.DAT"});
  }
}

TEST(Pkzip, WritesALocalCallersArchiveIntoAnotherDirectory) {
  ScratchDir d;
  std::string work = d / "TELMOR1.@@@";
  lay_out_packet(d, work);
  std::filesystem::create_directory(d / "DOWNLOAD");
  // The archive lies outside the directory being packed, so the files come from one place and the
  // result goes to another.
  std::string archive = d / "DOWNLOAD/MYBBS99.ZIP";
  RunResult r = RunIn(work, {kPkzip, "-m", "-x*.TLM", archive});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  expect_tested_clean(archive);
  EXPECT_EQ(unzip_names(archive), (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT"}));
  EXPECT_TRUE(FileExists(work + "/LASTREAD.TLM"));
}

TEST(Pkzip, PacksOnlyTheFilesNamed) {
  ScratchDir d;
  WriteFile(d / "ONE.TXT", "1");
  WriteFile(d / "TWO.TXT", "2");
  WriteFile(d / "A.DAT", "a");
  WriteFile(d / "B.DAT", "b");
  // RunIn starts the program without a shell, so "*.dat" reaches pkzip unexpanded and pkzip itself
  // has to match it to A.DAT and B.DAT. ONE.TXT is named twice and must be packed once, not
  // refused as a duplicate.
  RunResult r = RunIn(d.Path(), {kPkzip, "-m", "OUT.ZIP", "ONE.TXT", "*.dat", "ONE.TXT"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(unzip_names(d / "OUT.ZIP"), (std::vector<std::string>{"A.DAT", "B.DAT", "ONE.TXT"}));
  EXPECT_EQ(ListTree(d.Path()), (std::set<std::string>{"OUT.ZIP", "TWO.TXT"}));
  // Without -m the files stay.
  r = RunIn(d.Path(), {kPkzip, "KEEP.ZIP", "TWO.TXT"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(FileExists(d / "TWO.TXT"));
  EXPECT_EQ(unzip_member(d / "KEEP.ZIP", "TWO.TXT"), "2");
}

// Text like a packet's: words from a small vocabulary in lines, so each
// level finds a different amount to squeeze.
std::string mail_like_text() {
  static const char* const kWords[] = {"the", "packet", "reader", "message", "of", "and", "reply",
                                       "subboard", "caller", "door", "sysop", "night", "line", "to"};
  std::string t;
  uint32_t x = 7;
  for (int i = 0; i < 40000; ++i) {
    // A linear congruential generator with a fixed seed; the unsigned arithmetic wraps at 32 bits.
    // Every run gets the same text, so the size comparisons between levels cannot change from one
    // run to the next.
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the higher ones choose the
    // word. The 14 has to stay equal to the number of entries in kWords.
    t += kWords[(x >> 16) % 14];
    t += (x >> 8) % 9 == 0 ? "\xe3" : " ";
  }
  return t;
}

// The compression method and size of a member, from Info-ZIP's verbose listing.
struct Packed {
  std::string method;
  long size = 0;
};

// A member's row starts with length, method and size. Headings and rulers fail to parse as a
// number, and the totals line does not contain the member's name, so only the wanted row passes
// both conditions.
Packed packed_as(const std::string& archive, const std::string& name) {
  RunResult r = RunIn("/", {"unzip", "-v", archive, name});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    long length = 0;
    Packed p;
    if ((f >> length >> p.method >> p.size) && line.find(name) != std::string::npos) return p;
  }
  // No row fitted. The failure is recorded here, and the caller goes on with an empty method and
  // size 0.
  ADD_FAILURE() << r.output;
  return {};
}

TEST(Pkzip, EachLevelGivesAStandardArchiveOfItsSize) {
  const std::string text = mail_like_text();
  struct LevelCase {
    const char* option;  // "" for the default
    const char* method;  // as unzip -v names it
  };
  // libzip marks level 3 as normal and level 1 as fast in the header flags.
  const LevelCase cases[] = {{"", "Defl:X"},    {"-ex", "Defl:X"}, {"-en", "Defl:N"},
                             {"-ef", "Defl:N"}, {"-es", "Defl:F"}, {"-e0", "Stored"}};
  std::map<std::string, long> size;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Each level needs a fresh directory, because -m removes MESSAGES.DAT after packing it.
    ScratchDir d;
    WriteFile(d / "MESSAGES.DAT", text);
    std::vector<std::string> argv{kPkzip, "-m", "-x*.TLM"};
    // The default is tested by leaving the option out; an empty string would still reach pkzip as
    // an argument of its own.
    if (*c.option) argv.push_back(c.option);
    argv.push_back("P.QWK");
    RunResult r = RunIn(d.Path(), argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    expect_tested_clean(d / "P.QWK");
    EXPECT_EQ(unzip_member(d / "P.QWK", "MESSAGES.DAT"), text);
    Packed p = packed_as(d / "P.QWK", "MESSAGES.DAT");
    EXPECT_EQ(p.method, c.method);
    size[c.option] = p.size;
  }
  EXPECT_EQ(size[""], size["-ex"]);
  // The comparisons are strict, so a level option that is accepted but has no effect fails here,
  // even where two levels share a method name, as -en and -ef do.
  EXPECT_LT(size["-ex"], size["-en"]);
  EXPECT_LT(size["-en"], size["-ef"]);
  EXPECT_LT(size["-ef"], size["-es"]);
  EXPECT_EQ(size["-e0"], static_cast<long>(text.size()));
}

struct ErrorCase {
  const char* what;
  std::vector<std::string> args;  // "@" is replaced by the scratch directory
  int exit_code;
  const char* reason;  // part of the one-line message
};

TEST(Pkzip, FailsWithAReasonAndKeepsEveryFile) {
  // Codes by group: 12 when nothing is left to pack, 13 for a missing file, 15 when the archive
  // cannot be written, 18 for a directory named as a file, and 16 for arguments that cannot be
  // used. A.DAT and SUB/A.DAT clash because both would be stored as A.DAT.
  const ErrorCase cases[] = {
      {"named file missing", {"-m", "OUT.ZIP", "A.DAT", "NOPE.DAT"}, 13, "NOPE.DAT"},
      {"archive directory missing", {"-m", "-x*.TLM", "@/no/such/dir/OUT.ZIP"}, 15, "OUT.ZIP"},
      {"archive is a directory", {"-m", "-x*.TLM", "SUB"}, 15, "SUB"},
      {"nothing to pack", {"-m", "-x*.*", "OUT.ZIP"}, 12, "nothing to pack"},
      {"only excluded files named", {"-m", "-x*.DAT", "OUT.ZIP", "A.DAT"}, 12, "nothing to pack"},
      {"named directory", {"-m", "OUT.ZIP", "A.DAT", "SUB"}, 18, "SUB"},
      {"two files of one name", {"-m", "OUT.ZIP", "A.DAT", "SUB/A.DAT"}, 16, "A.DAT"},
      {"unknown option", {"-q", "OUT.ZIP"}, 16, "-q"},
      {"unknown level", {"-m", "-e9", "OUT.ZIP"}, 16, "-e9"},
      {"no archive", {"-m", "-x*.TLM"}, 16, "no archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    WriteFile(d / "A.DAT", "a");
    WriteFile(d / "LASTREAD.TLM", "l");
    std::filesystem::create_directory(d / "SUB");
    WriteFile(d / "SUB/A.DAT", "other a");
    // The snapshot is taken before the run, so a half-written archive or a deleted input shows up
    // as a difference in the tree afterwards.
    std::set<std::string> before = ListTree(d.Path());
    std::vector<std::string> argv{kPkzip};
    // The argument is copied because the "@" is replaced with a directory that differs for each
    // case.
    for (std::string a : c.args) {
      if (a.rfind("@", 0) == 0) a = d.Path() + a.substr(1);
      argv.push_back(a);
    }
    RunResult r = RunIn(d.Path(), argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_EQ(r.output.rfind("pkzip: ", 0), 0u) << r.output;
    // Standard output and error arrive together in `output`, so exactly one newline means that
    // nothing else was printed on either.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    EXPECT_EQ(ListTree(d.Path()), before);
    // ListTree compares paths only, so the content needs a check of its own.
    EXPECT_EQ(ReadFile(d / "A.DAT"), "a");
  }
}

TEST(Pkzip, AFailedWriteLeavesAnOldArchiveAndTheFiles) {
  ScratchDir d;
  std::filesystem::create_directory(d / "DL");
  WriteFile(d / "DL/OLD.TXT", "old");
  // Here zip's own -m removes OLD.TXT, which leaves P.ZIP alone in DL for the final check.
  ASSERT_EQ(RunIn(d / "DL", {"zip", "-q", "-m", "P.ZIP", "OLD.TXT"}).exit_code, 0);
  std::string old_archive = ReadFile(d / "DL/P.ZIP");
  // Data that does not compress, more than the disk will take.
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  // The size cap applies only to the child started by RunIn, so the test itself can write all
  // 200000 bytes here.
  WriteFile(d / "MESSAGES.DAT", noise);
  WriteFile(d / "DOOR.ID", "id");
  // The cap is 65536 bytes against 200000 bytes of noise, so writing fails partway through the
  // archive. By then an old archive opened for overwriting would already be lost.
  RunResult r = RunIn(d.Path(), {kPkzip, "-m", "-x*.TLM", d / "DL/P.ZIP", "MESSAGES.DAT", "DOOR.ID"}, 64 * 1024);
  EXPECT_EQ(r.exit_code, 15) << r.output;
  EXPECT_NE(r.output.find("P.ZIP"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(d / "MESSAGES.DAT"), noise);
  EXPECT_EQ(ReadFile(d / "DOOR.ID"), "id");
  EXPECT_EQ(ReadFile(d / "DL/P.ZIP"), old_archive);
  EXPECT_EQ(ListTree(d / "DL"), (std::set<std::string>{"P.ZIP"}));  // no temporary file left
}

}  // namespace
}  // namespace telmor::test
