// The main menu and the settings dialog, as a caller uses them.
#include <gtest/gtest.h>

#include "host/door_config.h"
#include "support/bbs_fixture.h"
#include "support/pty_program.h"

namespace telmor {
namespace {

using test::BbsFixture;
using test::PtyProgram;

// A program that did not start leaves code at -1, so a caller's check for exit code 0 fails
// instead of passing on empty text.
struct Session {
  std::string screen, log;
  int code = -1;
};

// Plays the script in order: each pair is a prompt to wait for and the keys to send once it shows.
// The fixture has to be written before the call, and the script has to lead the program to its
// end, because Wait() follows the last keys.
Session run(BbsFixture& f, const std::vector<std::pair<std::string, std::string>>& script,
            std::map<std::string, std::string> env = {}) {
  auto e = f.Env();
  // The test's own values go in last, so they replace a fixture value of the same name.
  for (auto& [k, v] : env) e[k] = v;
  PtyProgram p(test::BinPath("telmor"), {}, f.door, e);
  Session s;
  if (!p.Start()) return s;
  for (const auto& [wait, keys] : script) {
    // A fatal ASSERT cannot be used in a function that returns a value, so a missed prompt is
    // recorded and its keys are still sent.
    EXPECT_TRUE(p.WaitFor(wait)) << "never saw \"" << wait << "\" in:\n" << p.PlainOutput();
    p.Send(keys);
  }
  // The screen and the log are read after the exit, when nothing more can be added to them.
  s.code = p.Wait();
  s.screen = p.PlainOutput();
  s.log = test::ReadFile(f.door + "/TELMOR1.LOG");
  return s;
}

// Splits the user file into fixed-size records: index 0 holds the defaults, index 1 the first
// caller. A tail shorter than one record is dropped.
std::vector<UserSettings> records(const BbsFixture& f) {
  std::string raw = test::ReadFile(f.door + "/TELMOR.USR");
  std::vector<UserSettings> out;
  for (size_t at = 0; at + kUserSettingsSize <= raw.size(); at += kUserSettingsSize)
    out.push_back(ParseUserSettings(Bytes(raw.begin() + static_cast<long>(at),
                                          raw.begin() + static_cast<long>(at + kUserSettingsSize))));
  return out;
}

// The second pass reverses each yes/no answer and changes both letters, so values left from the
// first pass cannot satisfy the checks. The QWKE question is in the script just for the pass that
// picks QWK.
TEST(MainMenu, ConfigureTwiceInOneRunKeepsOneRecord) {
  for (bool ansi : {false, true}) {
    BbsFixture f;
    f.config.ansi = ansi;
    f.Write();
    Session s = run(f, {
                           {"Your choice:", "c"},
                           {"Transfer protocol:", "y"},
                           {"Select Packet Type:", "t"},
                           {"New Files List?", "y"},
                           {"Receive Messages FROM You?", "n"},
                           {"after a download?", "n"},
                           {"Your choice:", "c"},
                           {"Transfer protocol:", "x"},
                           {"Select Packet Type:", "q"},
                           {"Use QWKE Extensions?", "n"},
                           {"New Files List?", "n"},
                           {"Receive Messages FROM You?", "y"},
                           {"after a download?", "y"},
                           {"Your choice:", "q"},
                       });
    EXPECT_EQ(s.code, 0);
    EXPECT_NE(s.screen.find("TELMOR Configuration for FIRST CALLER"), std::string::npos);
    auto recs = records(f);
    // Fatal, because recs[1] is used next. A second save that appended would give three records.
    ASSERT_EQ(recs.size(), 2u) << (ansi ? "ansi" : "plain");
    const UserSettings& mine = recs[1];
    EXPECT_EQ(mine.name, "FIRST CALLER");
    EXPECT_EQ(mine.TransferProtocol, 'X');
    EXPECT_EQ(mine.PacketType, 'Q');
    // The field is stored inverted: "n" to using the extensions sets it to 1.
    EXPECT_EQ(mine.QwkExtensionsOff, 1);
    EXPECT_EQ(mine.NewFilesList, 0);
    EXPECT_EQ(mine.OwnMessages, 1);
    EXPECT_EQ(mine.UpdatePointers, 1);
    // The number fits a day count with 1 January 1900 as day 0: 91 years of 365 days are 33215, 22
    // leap days make 33237, and 5 more days reach 33242.
    EXPECT_EQ(mine.LastSaveDay, 33242);  // 6 January 1991
    EXPECT_EQ(recs[0].name, "");         // the defaults stay as they were
    EXPECT_NE(s.log.find("  21:05:03  Configure\r\n"), std::string::npos);
  }
}

// The defaults mix 1 and 0, so a program that took Enter as a fixed yes or a fixed no would fail
// here.
TEST(MainMenu, EnterAtEveryQuestionKeepsTheCallersSettings) {
  for (bool ansi : {false, true}) {
    const char* mode = ansi ? "ansi" : "plain";
    BbsFixture f;
    f.config.ansi = ansi;
    f.defaults.TransferProtocol = 'Z';
    f.defaults.PacketType = 'T';
    f.defaults.NewFilesList = 1;
    f.defaults.OwnMessages = 0;
    f.defaults.UpdatePointers = 0;
    f.Write();
    Session s = run(f, {
                           {"Your choice:", "c"},
                           {"Transfer protocol:", "\r"},
                           {"Select Packet Type:", "\r"},
                           {"New Files List?", "\r"},
                           {"Receive Messages FROM You?", "\r"},
                           {"after a download?", "\r"},
                           {"Your choice:", "q"},
                       });
    EXPECT_EQ(s.code, 0) << mode;
    EXPECT_NE(s.screen.find("Your settings have been saved."), std::string::npos) << mode << s.screen;
    EXPECT_NE(s.screen.find(ansi ? "QWK" : "Q)WK, T)ext"), std::string::npos) << mode;
    EXPECT_EQ(s.screen.find("Parvo"), std::string::npos) << mode;
    // The hints that name the current choice are checked in plain mode alone.
    if (!ansi) {
      EXPECT_NE(s.screen.find("(Enter: Zmodem)"), std::string::npos) << s.screen;
      EXPECT_NE(s.screen.find("(Enter: Text)"), std::string::npos) << s.screen;
    }
    auto recs = records(f);
    ASSERT_EQ(recs.size(), 2u) << mode;
    const UserSettings& mine = recs[1];
    EXPECT_EQ(mine.TransferProtocol, 'Z') << mode;
    EXPECT_EQ(mine.PacketType, 'T') << mode;
    EXPECT_EQ(mine.NewFilesList, 1) << mode;
    EXPECT_EQ(mine.OwnMessages, 0) << mode;
    EXPECT_EQ(mine.UpdatePointers, 0) << mode;
  }
}

// The script has no "q" after Esc, so the run has to end by itself for Wait() to return an exit
// code of 0.
TEST(MainMenu, EscAtTheProtocolQuestionSavesNothingAndEndsTheRun) {
  BbsFixture f;
  f.config.ansi = true;
  f.Write();
  // Taken after Write() and compared byte for byte, so an added record shows up as well as a
  // changed one.
  std::string before = test::ReadFile(f.door + "/TELMOR.USR");
  Session s = run(f, {{"Your choice:", "c"}, {"Transfer protocol:", "\x1b"}});
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(test::ReadFile(f.door + "/TELMOR.USR"), before);
  // The closing entry must follow Configure directly, with nothing logged between. The seconds are
  // left out because they may have moved on.
  EXPECT_NE(s.log.find("Configure\r\n- 21:05"), std::string::npos) << s.log;
}

TEST(MainMenu, TheUploadLineShowsAnEarlyHourWithABlank) {
  BbsFixture f;
  f.Write();
  Session s = run(f, {{"Your choice:", "c"}, {"Transfer protocol:", "z"},
                      {"Select Packet Type:", "q"}, {"Use QWKE Extensions?", "y"},
                      {"New Files List?", "y"},
                      {"Receive Messages FROM You?", "y"}, {"after a download?", "y"},
                      {"Your choice:", "u"}, {"Press a key to go on.", " "}, {"Your choice:", "q"}},
                  {{"TELMOR_CLOCK", "1991-01-06T09:05:03"}});
  EXPECT_NE(s.log.find("  09:05:03  Configure\r\n"), std::string::npos) << s.log;
  // Two blanks lead the entry and a third stands where Configure's line has a zero. The last digit
  // of the seconds is left open, so 9:05:03 to 9:05:09 all match.
  EXPECT_NE(s.log.find("   9:05:0"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("  Upload\r\n"), std::string::npos) << s.log;
}

}  // namespace
}  // namespace telmor
