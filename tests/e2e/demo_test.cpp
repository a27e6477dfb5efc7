// make demo without a terminal: the sample BBS is laid out and the door
// runs a download on it unattended, leaving a QWK packet.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;

TEST(Demo, UnattendedRunLeavesAQwkPacket) {
  test::ScratchDir d;
  const std::string demo = d / "demo";
  auto r = test::RunProgram("/bin/sh", {std::string(TELMOR_SOURCE_DIR) + "/scripts/demo.sh", TELMOR_BIN_DIR},
                             d.Path(), {{"DEMO", demo}});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string packet = demo + "/DOWNLOAD/DEMO1.QWK";
  ASSERT_TRUE(fs::exists(packet)) << r.out;
  EXPECT_NE(r.out.find("Packet: "), std::string::npos);
  auto t = test::RunProgram("/usr/bin/unzip", {"-tq", packet});
  EXPECT_EQ(t.code, 0) << t.out;
  auto names = test::RunProgram("/usr/bin/unzip", {"-Z1", packet}).out;
  for (const char* member : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID", "PERSONAL.NDX", "NEWFILES.DAT"})
    EXPECT_NE(names.find(member), std::string::npos) << member << " in " << names;
  // CONTROL.DAT names the sample BBS and its caller.
  test::RunProgram("/usr/bin/unzip", {"-oq", packet, "CONTROL.DAT", "-d", d.Path()});
  std::string control = test::ReadFile(d / "CONTROL.DAT");
  EXPECT_NE(control.find("DEMO CALLER"), std::string::npos) << control;
  EXPECT_NE(control.find("\r\n"), std::string::npos);
  // A second run lays the sample out afresh and makes the same packet again.
  auto again = test::RunProgram("/bin/sh", {std::string(TELMOR_SOURCE_DIR) + "/scripts/demo.sh", TELMOR_BIN_DIR},
                                 d.Path(), {{"DEMO", demo}});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_TRUE(fs::exists(packet));
}

TEST(Demo, OnATerminalItSaysWhatToPressAndWaitsForAKey) {
  test::ScratchDir d;
  const std::string demo = d / "demo";
  test::PtyProgram p("/bin/sh", {std::string(TELMOR_SOURCE_DIR) + "/scripts/demo.sh", TELMOR_BIN_DIR},
                     d.Path(), {{"DEMO", demo}, {"LANG", "C"}});
  ASSERT_TRUE(p.Start());
  // The programs by their real paths, the keys, and no door before a key.
  ASSERT_TRUE(p.WaitFor("start the door: " + std::string(TELMOR_BIN_DIR) + "/telmor-sysop run -b "))
      << p.PlainOutput();
  ASSERT_TRUE(p.WaitFor("programs: " + std::string(TELMOR_BIN_DIR) + "/telmor,")) << p.PlainOutput();
  ASSERT_TRUE(p.WaitFor("Enter takes it.")) << p.PlainOutput();
  ASSERT_TRUE(p.WaitFor(demo + "/DOWNLOAD")) << p.PlainOutput();
  ASSERT_TRUE(p.WaitFor("Press a key to begin.")) << p.PlainOutput();
  EXPECT_FALSE(p.WaitFor("Welcome to", 1000)) << p.PlainOutput();
  p.Send(" ");
  ASSERT_TRUE(p.WaitFor("Welcome to TELMOR")) << p.PlainOutput();
  ASSERT_TRUE(p.WaitFor("Select an option:")) << p.PlainOutput();
  p.Send("q");
  EXPECT_EQ(p.Wait(20000), 0) << p.PlainOutput();
}

}  // namespace
}  // namespace telmor
