// The built door under a pseudo-terminal: start-up checks, the log block,
// leaving the menu, and the terminal given back as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/bbs_fixture.h"
#include "support/pty_program.h"

namespace telmor {
namespace {

using test::BbsFixture;
using test::PtyProgram;

// The defaults stand when the door could not be started: -1 is no exit code a test expects, so
// such a run fails the test instead of passing it.
struct DoorRun {
  std::string screen;
  std::string log;
  int code = -1;
  bool modes_restored = false;
};

// Starts the door in the fixture's door directory; `script` pairs a text to
// wait for with the keys to send then. An empty key text hangs up the line.
DoorRun run_door(BbsFixture& f, std::map<std::string, std::string> env,
             const std::vector<std::pair<std::string, std::string>>& script = {},
             std::vector<std::string> args = {}) {
  PtyProgram p(test::BinPath("telmor"), std::move(args), f.door, std::move(env));
  DoorRun r;
  if (!p.Start()) return r;
  // A text that never appears is noted as a failure but the script goes on: gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  for (const auto& [wait, keys] : script) {
    EXPECT_TRUE(p.WaitFor(wait)) << "never saw \"" << wait << "\" in:\n" << p.PlainOutput();
    if (keys.empty()) p.HangUp();
    else p.Send(keys);
  }
  // The end of the door is awaited before anything is collected, so that screen and log hold its
  // last lines too.
  r.code = p.Wait();
  r.screen = p.PlainOutput();
  r.modes_restored = p.ModesRestored();
  r.log = test::ReadFile(f.door + "/TELMOR1.LOG");
  return r;
}

// Only the door directory is made, with no BBS data and an empty environment map, so both options
// must be answered without them.
TEST(Startup, HelpAndVersionTouchNoFile) {
  BbsFixture f;
  std::filesystem::create_directories(f.door);
  DoorRun v = run_door(f, {}, {}, {"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_NE(v.screen.find("TELMOR 1.00"), std::string::npos);
  DoorRun h = run_door(f, {}, {}, {"--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.screen.find("SLBBS_RESIDENT"), std::string::npos);
  EXPECT_FALSE(test::FileExists(f.door + "/TELMOR1.LOG"));
}

// Options that contradict each other, or that the door does not know, end
// the run before any file is touched, with a line and exit code 2; the same
// option twice is still that one choice.
TEST(Startup, ContradictoryOrUnknownOptionsAreRefused) {
  // The last case gets past the option check and stops at the next hurdle, the resident host
  // absent from the empty environment map; that message with code 0 shows the repeated option was
  // accepted.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* line;
  } cases[] = {
      {{"--download", "--upload"}, 2, "--download and --upload cannot be given together"},
      {{"--upload", "--download"}, 2, "--download and --upload cannot be given together"},
      {{"--download", "--bogus"}, 2, "unknown option --bogus"},
      {{"--download", "--download"}, 0, "Searchlight must be loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // A fixture for each case, so that a log left by one cannot fail the next.
    BbsFixture f;
    std::filesystem::create_directories(f.door);
    DoorRun r = run_door(f, {}, {}, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.screen.find(c.line), std::string::npos) << r.screen;
    EXPECT_FALSE(test::FileExists(f.door + "/TELMOR1.LOG"));
  }
}

TEST(Startup, WithoutTheResidentHostNothingIsLogged) {
  BbsFixture f;
  f.Write();
  auto env = f.Env();
  // All else is in place, so the missing variable alone decides the outcome.
  env.erase("SLBBS_RESIDENT");
  DoorRun r = run_door(f, env);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.screen.find("Searchlight must be loaded to run this door!"), std::string::npos);
  EXPECT_FALSE(test::FileExists(f.door + "/TELMOR1.LOG"));
  EXPECT_TRUE(r.modes_restored);
}

// Variant 0 keeps the right version but makes the file one byte too long; variant 1 keeps the size
// and changes the version, which must be set before Write() puts it on disk. Both end in the same
// message.
TEST(Startup, WrongConfigurationSizeOrVersionEndsWithCode1) {
  for (int variant = 0; variant < 2; ++variant) {
    BbsFixture f;
    if (variant == 1) f.config.version = 199;
    f.Write();
    if (variant == 0)
      test::WriteFile(f.home + "/CONFIG.SL2", test::ReadFile(f.home + "/CONFIG.SL2") + "x");
    DoorRun r = run_door(f, f.Env());
    EXPECT_EQ(r.code, 1) << variant;
    EXPECT_NE(r.screen.find("Version mismatch -- Please run CONFIG program"), std::string::npos);
    EXPECT_TRUE(r.modes_restored);
  }
}

// Unlike a version mismatch, which gives 1, a missing data file ends the run with code 0.
TEST(Startup, MissingDataFilesAreReportedWithoutALog) {
  BbsFixture f;
  f.Write();
  std::filesystem::remove(f.home + "/DATA/NODES.SL2");
  DoorRun r = run_door(f, f.Env());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.screen.find("Error Accessing the Searchlight Data Files!"), std::string::npos);
  EXPECT_FALSE(test::FileExists(f.door + "/TELMOR1.LOG"));
}

TEST(Startup, ALogThatCannotBeOpenedEndsTheRun) {
  BbsFixture f;
  f.Write();
  // A directory of that name makes the open fail even for root, whom permission bits would not
  // stop.
  std::filesystem::create_directories(f.door + "/TELMOR1.LOG");  // not a file
  DoorRun r = run_door(f, f.Env());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.screen.find("Error Accessing Log File!"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("Welcome to TELMOR"), std::string::npos);
  EXPECT_TRUE(r.modes_restored);
}

// The block has no User line: STRINGS.SYS is read before the caller is logged.
TEST(Startup, MissingStringsGiveACompleteLogBlockAndRunsAppend) {
  BbsFixture f;
  f.Write();
  std::filesystem::remove(f.home + "/DATA/STRINGS.SYS");
  DoorRun first = run_door(f, f.Env());
  EXPECT_EQ(first.code, 0);
  EXPECT_NE(first.screen.find("Error Accessing STRINGS.SYS"), std::string::npos);
  const std::string block =
      "----------  Sun 06 Jan 91, TELMOR 1.00.bO\r\n"
      "! 21:05:03  Error Reading STRINGS.SYS\r\n"
      "- 21:05:03  Finished\r\n"
      "\r\n";
  EXPECT_EQ(first.log, block);
  // The same fixture is used again with the file still missing, so a log that was truncated would
  // show one block, not two.
  DoorRun second = run_door(f, f.Env());
  EXPECT_EQ(second.log, block + block);
}

// One of the three files is enough to end the run, and the message names them all. By then the
// caller has been logged.
TEST(Startup, MissingDoorFilesAreReported) {
  BbsFixture f;
  f.Write();
  std::filesystem::remove(f.door + "/TELMOR.CFG");
  DoorRun r = run_door(f, f.Env());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.screen.find("Could not find PKZIP, TELMOR.CFG, or TELMOR.USR!"), std::string::npos);
  EXPECT_NE(r.log.find("  21:05:03  User : FIRST CALLER\r\n"), std::string::npos);
  EXPECT_NE(r.log.find("! 21:05:03  PKZIP.EXE, TELMOR.CFG, or TELMOR.USR NOT found\r\n"),
            std::string::npos);
  EXPECT_NE(r.log.find("- 21:05:03  Finished\r\n\r\n"), std::string::npos);
}

TEST(Startup, UnreadableSettingsUseString786) {
  BbsFixture f;
  f.Write();
  // An empty file still exists, so the run passes the check for missing files and fails only when
  // the settings are read.
  test::WriteFile(f.door + "/TELMOR.USR", "");
  DoorRun r = run_door(f, f.Env());
  EXPECT_NE(r.screen.find("Your settings cannot be read - TELMOR.USR!"), std::string::npos);
  EXPECT_NE(r.log.find("! 21:05:03  Your settings cannot be read - TELMOR.USR\r\n"),
            std::string::npos);
}

TEST(Startup, TheCallerLeavesTheMenu) {
  for (bool ansi : {false, true}) {
    BbsFixture f;
    f.config.ansi = ansi;
    f.Write();
    // The key goes out without Enter, and in lower case though the plain menu shows Q.
    DoorRun r = run_door(f, f.Env(), {{"Your choice:", "q"}});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.screen.find("Welcome to TELMOR - the Offline Mail Door for Searchlight"),
              std::string::npos);
    // The plain menu is one line and is matched whole; for the ANSI menu each item is looked for
    // by itself.
    if (ansi) {
      for (const char* item : {"Configure", "Download", "Upload", "Quit"})
        EXPECT_NE(r.screen.find(item), std::string::npos) << item << " in:\n" << r.screen;
    } else {
      EXPECT_NE(r.screen.find(" C)onfigure, D)ownload, U)pload, Q)uit"), std::string::npos);
      EXPECT_EQ(r.screen.find('\x1b'), std::string::npos) << "a plain caller got an escape byte";
    }
    // The whole log is compared, so a plain visit may add nothing beyond these lines, in either
    // mode.
    EXPECT_EQ(r.log,
              "----------  Sun 06 Jan 91, TELMOR 1.00.bO\r\n"
              "  21:05:03  User : FIRST CALLER\r\n"
              "- 21:05:03  Finished\r\n\r\n");
    EXPECT_TRUE(r.modes_restored);
  }
}

// The signal goes straight to the process while the test keeps its end of the terminal open, so
// the door cannot rely on a failed read to notice the hang-up. It is sent only once the menu is
// waiting for a key.
TEST(Startup, AHangUpSignalEndsTheRunEvenWhileTheLineStaysOpen) {
  BbsFixture f;
  f.config.remote = true;
  f.Write();
  PtyProgram p(test::BinPath("telmor"), {}, f.door, f.Env());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(p.WaitFor("Your choice:"));
  kill(p.Pid(), SIGHUP);
  EXPECT_EQ(p.Wait(5000), 0);
  // The last digit of the seconds is left open: any time from 21:05:00 to 21:05:09 matches, as the
  // clock may have moved on.
  EXPECT_NE(test::ReadFile(f.door + "/TELMOR1.LOG").find("- 21:05:0"), std::string::npos);
}

TEST(Startup, AHangUpAtTheMenuEndsTheRunNormally) {
  BbsFixture f;
  f.config.remote = true;
  f.Write();
  // The empty key text makes run_door drop the line instead of typing; the door must still write
  // its closing log line and return 0.
  DoorRun r = run_door(f, f.Env(), {{"Your choice:", ""}});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.log.find("Finished"), std::string::npos);
}

}  // namespace
}  // namespace telmor
