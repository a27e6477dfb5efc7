/*
 * Runs the post and check commands of telmor-sysop against message bases built by BbsFixture. Each
 * test adds its boards, calls Write to put them on disk and only then starts the tool. Good posts
 * must leave bases that check accepts, a damaged base must be refused by post without a changed
 * byte in its header file, and check must report a wrong message count. The damage is made by
 * patching the .HDR file directly.
 */
#include <gtest/gtest.h>

#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/run_program.h"

namespace telmor {
namespace {

using test::BbsFixture;

// The command word is the first of args. Each call is a new run of the program, so one post knows
// of an earlier one only through the files.
test::ProgramResult sysop(const std::vector<std::string>& args) {
  return test::RunProgram(test::BinPath("telmor-sysop"), args);
}

TEST(SysopPost, PostsARepliesAndRefusesAnUnknownWriter) {
  BbsFixture f;
  // GENERAL starts with two messages, so the first post becomes number 3, the number that the
  // reply below gives after --reply.
  f.AddBoard("GENERAL", 2, 0);
  f.AddBoard("MAIL", 0);
  f.Write();
  test::WriteFile(f.root / "text.txt", "First line\nSecond line\n");
  auto first = sysop({"post", "-b", f.home, "--board", "GENERAL", "--from", "SYSOP", "--subject",
                      "From the sysop", f.root / "text.txt"});
  ASSERT_EQ(first.code, 0) << first.out;
  EXPECT_NE(first.out.find("3"), std::string::npos) << first.out;  // the new message's number
  auto reply = sysop({"post", "-b", f.home, "--board", "GENERAL", "--from", "FIRST CALLER", "--to",
                      "SYSOP", "--subject", "Re: From the sysop", "--reply", "3", f.root / "text.txt"});
  ASSERT_EQ(reply.code, 0) << reply.out;
  auto mail = sysop({"post", "-b", f.home, "--board", "MAIL", "--from", "SYSOP", "--to",
                     "FIRST CALLER", "--subject", "Private", f.root / "text.txt"});
  ASSERT_EQ(mail.code, 0) << mail.out;
  // A writer who is no user of the BBS cannot post under any name.
  auto stranger = sysop({"post", "-b", f.home, "--board", "GENERAL", "--from", "NOBODY", "--subject",
                         "x", f.root / "text.txt"});
  EXPECT_NE(stranger.code, 0);
  auto nosuch = sysop({"post", "-b", f.home, "--board", "NOWHERE", "--from", "SYSOP", "--subject",
                       "x", f.root / "text.txt"});
  EXPECT_NE(nosuch.code, 0);
  // The check comes after the two refused posts too, so neither the accepted nor the refused ones
  // may leave a base inconsistent. The path is given without an extension.
  for (const char* base : {"GENERAL", "MAIL"}) {
    auto c = sysop({"check", f.home + "/MSGS/" + base});
    EXPECT_EQ(c.code, 0) << base << ":\n" << c.out;
  }
}

TEST(SysopPost, RefusesABaseDamagedWhereThePostWouldGo) {
  BbsFixture f;
  f.AddBoard("GENERAL", 3, 0);
  f.Write();
  test::WriteFile(f.root / "text.txt", "A line\n");
  // The number index entry of the highest message, 3, past the end.
  const std::string hdr = f.home + "/MSGS/GENERAL.HDR";
  std::string raw = test::ReadFile(hdr);
  Bytes b(raw.begin(), raw.end());
  // Entries are four bytes wide and found by message number, so the one for message 3 lies 12
  // bytes past kNumberIndexOffset. The base header is not touched and still counts message 3 as
  // the highest.
  PutI32(b, kNumberIndexOffset + 4 * 3, 99999);
  test::WriteFile(hdr, std::string(b.begin(), b.end()));
  // Read after the damage was written, so the last check demands that post neither adds to the
  // damaged file nor mends it.
  const std::string before = test::ReadFile(hdr);
  auto post = sysop({"post", "-b", f.home, "--board", "GENERAL", "--from", "SYSOP", "--subject", "x",
                     f.root / "text.txt"});
  EXPECT_EQ(post.code, 1) << post.out;
  EXPECT_NE(post.out.find("damaged message base"), std::string::npos) << post.out;
  EXPECT_NE(post.out.find("highest message 3 is missing"), std::string::npos) << post.out;
  EXPECT_NE(post.out.find("run telmor-sysop check"), std::string::npos) << post.out;
  EXPECT_EQ(post.out.find("posted message"), std::string::npos) << post.out;
  EXPECT_EQ(test::ReadFile(hdr), before);
}

TEST(SysopCheck, ReportsADamagedBase) {
  BbsFixture f;
  f.AddBoard("GENERAL", 3, 0);
  f.Write();
  const std::string hdr = f.home + "/MSGS/GENERAL.HDR";
  // The base passes before it is patched, so the failure further down comes from the changed count
  // alone. This call also shows that check takes the path of the .HDR file as well as the bare
  // base name.
  EXPECT_EQ(sysop({"check", hdr}).code, 0);
  // The base header claims one message more than the base holds.
  std::string raw = test::ReadFile(hdr);
  Bytes b(raw.begin(), raw.end());
  // Decoding, changing and encoding the whole header keeps its other fields as they were, and the
  // copy goes back over the same place, so nothing else in the file moves.
  BaseHeader h = DecodeBaseHeader(std::span<const uint8_t>(b).subspan(kBaseHeaderOffset, kBaseHeaderSize));
  h.message_count += 1;
  Bytes enc = EncodeBaseHeader(h);
  std::copy(enc.begin(), enc.end(), b.begin() + kBaseHeaderOffset);
  test::WriteFile(hdr, std::string(b.begin(), b.end()));
  auto c = sysop({"check", f.home + "/MSGS/GENERAL"});
  EXPECT_NE(c.code, 0);
  EXPECT_FALSE(c.out.empty());
}

}  // namespace
}  // namespace telmor
