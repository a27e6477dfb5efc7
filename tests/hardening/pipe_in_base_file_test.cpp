// A named pipe or a device where a message base file belongs: the door's
// download and upload and the sysop's check each end at once with the
// line they give for a file that cannot be opened, never waiting in open()
// for a writer that does not come.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/bbs_fixture.h"
#include "support/pty_program.h"
#include "support/qwk_reply.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;
using test::BbsFixture;

void layout(BbsFixture& f) {
  f.config.nodes = 2;
  f.AddBoard("GENERAL", 4, 0);
  f.AddBoard("TECH", 2, 0);
  f.Write();
  fs::create_directories(f.root / "UL");
  std::vector<test::QwkReply> replies(2);
  replies[0].conference = 1;
  replies[0].lines = {"A reply to the general board."};
  replies[1].conference = 2;
  replies[1].lines = {"A reply to the tech board."};
  ASSERT_TRUE(test::WriteReplyArchive(f.root / "UL", f.root / "UL/MYBBS.REP", "MYBBS", replies));
}

struct Ended {
  int code = -1;
  std::string screen;
  double seconds = 0;
};

Ended run(const std::string& program, const std::vector<std::string>& args, const BbsFixture& f) {
  Ended r;
  test::PtyProgram p(test::BinPath(program), args, f.door, f.Env());
  const auto start = std::chrono::steady_clock::now();
  if (!p.Start()) return r;
  r.code = p.Wait(20000);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.screen = p.PlainOutput();
  return r;
}

// The same run with the file missing: what the pipe must give too.
Ended run_case(const std::string& what, const std::string& ext, bool pipe) {
  BbsFixture f;
  layout(f);
  const std::string file = f.home + "/MSGS/GENERAL" + ext;
  EXPECT_EQ(unlink(file.c_str()), 0);
  if (pipe) {
    EXPECT_EQ(mkfifo(file.c_str(), 0644), 0);
  }
  Ended r = what == "check" ? run("telmor-sysop", {"check", f.home + "/MSGS/GENERAL"}, f)
                            : run("telmor", {what}, f);
  // The scratch directory's name differs from run to run.
  for (size_t at; (at = r.screen.find(f.root.Path())) != std::string::npos;)
    r.screen.replace(at, f.root.Path().size(), "ROOT");
  return r;
}

TEST(SpecialFiles, APipeInPlaceOfABaseFileIsAMissingFile) {
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    for (const char* what : {"--download", "--upload", "check"}) {
      SCOPED_TRACE(std::string(what) + " with a pipe for GENERAL" + ext);
      const Ended missing = run_case(what, ext, false);
      const Ended pipe = run_case(what, ext, true);
      ASSERT_NE(pipe.code, -1) << "still running after 20 s\n" << pipe.screen;
      EXPECT_EQ(pipe.code, missing.code) << pipe.screen;
      EXPECT_EQ(pipe.screen, missing.screen);
      // Not a second longer than the run that found no file at all.
      EXPECT_LT(pipe.seconds, missing.seconds + 1.0);
    }
  }
}

}  // namespace
}  // namespace telmor
