/*
 * Runs telmor-sysop config commands on a scratch directory and reads the resulting files back
 * through ParseDoorConfig and ParseUserSettings, so the tool and the door must agree on every byte
 * offset tested. Each test starts with its own ScratchDir, and the commands inside a test build on
 * the file that the one before left there. A refused command is seen by its exit code and, in
 * several tests, by the file still holding the same bytes.
 */
#include <gtest/gtest.h>

#include "host/door_config.h"
#include "support/pty_program.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

// Puts config, -d and the directory in front of the caller's words, so a list of set and
// hold-days=255 runs as config -d DIR set hold-days=255. The list is taken by value because it is
// changed here.
test::ProgramResult sysop(const ScratchDir& d, std::vector<std::string> args) {
  args.insert(args.begin(), {"config", "-d", d.Path()});
  return test::RunProgram(test::BinPath("telmor-sysop"), args);
}

// Reads the file afresh at each call, so the result shows what is on disk at that moment, after
// whichever command ran last.
DoorConfig read_config(const ScratchDir& d) {
  std::string raw = test::ReadFile(d / "TELMOR.CFG");
  return ParseDoorConfig(Bytes(raw.begin(), raw.end()));
}

TEST(SysopConfig, CreateWritesEveryFieldAsTheDoorReadsIt) {
  ScratchDir d;
  auto r = sysop(d, {"create", "bbs-id=MYBBS", "serial=12345", "phone=1-555-0100",
                     "location=Springfield, USA", "sysop=JOHN SYSOP", "sysop-conversion=on",
                     "strip-tear-lines=on", "download-dir=C:\\DL\\", "upload-dir=/srv/ul",
                     "limit-300=5/10", "limit-1200=6/11", "limit-2400=7/12", "limit-9600=8/13",
                     "limit-local=9/14", "limit-6=32767/0"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::string raw = test::ReadFile(d / "TELMOR.CFG");
  // Asserted before the fields are looked at, since values parsed from a record of another length
  // would tell nothing.
  ASSERT_EQ(raw.size(), kDoorConfigSize);
  DoorConfig c = read_config(d);
  EXPECT_EQ(c.BbsId, "MYBBS");
  EXPECT_EQ(c.PacketSerial, "12345");
  EXPECT_EQ(c.BbsPhone, "1-555-0100");
  EXPECT_EQ(c.BbsLocation, "Springfield, USA");
  EXPECT_EQ(c.SysopName, "JOHN SYSOP");
  EXPECT_TRUE(c.SysopNameConversion);
  EXPECT_TRUE(c.StripTearLines);
  EXPECT_EQ(c.DownloadDirectory, "C:\\DL\\");
  EXPECT_EQ(c.UploadDirectory, "/srv/ul");
  // The limits were given as 5/10 up to 9/14, so index k holds 4 + k and 9 + k: k = 1 is limit-300
  // with 5/10, and k = 5 is limit-local with 9/14.
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(c.PacketLimits[k].per_subboard, 4 + k);
    EXPECT_EQ(c.PacketLimits[k].per_packet, 9 + k);
  }
  // The largest signed 16-bit value must come back whole and not turn negative; the next test has
  // 40000 refused.
  EXPECT_EQ(c.PacketLimits[6].per_subboard, 32767);
  // Show prints what the door will read.
  auto shown = sysop(d, {"show"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_NE(shown.out.find("bbs-id=MYBBS\n"), std::string::npos);
  EXPECT_NE(shown.out.find("limit-local=9/14\n"), std::string::npos);
  // A second create is refused: the sysop's file is not overwritten by accident.
  EXPECT_NE(sysop(d, {"create"}).code, 0);
  // The bytes in raw were read before show ran, so this also proves that show leaves the file
  // alone.
  EXPECT_EQ(test::ReadFile(d / "TELMOR.CFG"), raw);
}

TEST(SysopConfig, ValuesThatDoNotFitAreRefusedAndNothingIsWritten) {
  ScratchDir d;
  ASSERT_EQ(sysop(d, {"create", "bbs-id=MYBBS"}).code, 0);
  std::string before = test::ReadFile(d / "TELMOR.CFG");
  // The first three are texts too long for their fields, of 7, 6 and 15 characters. Then come a
  // number above 32767, a negative one, a limit without its second half, a switch that is neither
  // on nor off, an unknown name and a word without an equals sign.
  const char* bad[] = {"bbs-id=SEVENCH", "serial=123456", "phone=123456789012345",
                       "limit-300=1/40000", "limit-1200=-1/5", "limit-2400=12", "sysop-conversion=maybe",
                       "no-such-field=1", "justtext"};
  for (const char* b : bad) {
    // The valid sysop=CHANGED stands first on purpose: a tool that stored values one by one would
    // have written it before it met the bad one. One bad value must discard the whole command.
    auto r = sysop(d, {"set", "sysop=CHANGED", b});
    EXPECT_NE(r.code, 0) << b;
    EXPECT_FALSE(r.out.empty()) << b;
    EXPECT_EQ(test::ReadFile(d / "TELMOR.CFG"), before) << b;
  }
  // Tests the length limit from both sides: 71 characters are refused, while 70 are stored and
  // come back uncut.
  std::string long_dir = "download-dir=" + std::string(71, 'x');
  EXPECT_NE(sysop(d, {"set", long_dir}).code, 0);
  EXPECT_EQ(sysop(d, {"set", "download-dir=" + std::string(70, 'x')}).code, 0);
  EXPECT_EQ(read_config(d).DownloadDirectory, std::string(70, 'x'));
}

TEST(SysopConfig, SetChangesOneFieldAndKeepsTheRest) {
  ScratchDir d;
  ASSERT_EQ(sysop(d, {"create", "bbs-id=MYBBS", "sysop=JOHN"}).code, 0);
  ASSERT_EQ(sysop(d, {"set", "sysop=MARY"}).code, 0);
  DoorConfig c = read_config(d);
  // The set command did not name bbs-id, so its value has to be carried over from the existing
  // file.
  EXPECT_EQ(c.BbsId, "MYBBS");
  EXPECT_EQ(c.SysopName, "MARY");
}

// The holding age lives in the first reserved byte: a file written before
// it existed (0 there) reads as the default, and setting it changes that
// byte alone.
TEST(SysopConfig, HoldDaysDefaultsToThreeAndSetsOneByte) {
  ScratchDir d;
  ASSERT_EQ(sysop(d, {"create", "bbs-id=MYBBS"}).code, 0);
  std::string before = test::ReadFile(d / "TELMOR.CFG");
  // Nothing was said about hold-days at creation, so the byte stays 0, and HoldAgeDays turns that
  // 0 into 3.
  EXPECT_EQ(before[0], '\0');
  EXPECT_EQ(HoldAgeDays(read_config(d)), 3);
  EXPECT_NE(sysop(d, {"show"}).out.find("hold-days=3\n"), std::string::npos);
  // A typed 0 is refused because a stored 0 already reads as the default of 3; 256 is the first
  // number that one byte cannot hold.
  for (const char* bad : {"hold-days=0", "hold-days=256", "hold-days=-1", "hold-days=two"}) {
    EXPECT_NE(sysop(d, {"set", bad}).code, 0) << bad;
    EXPECT_EQ(test::ReadFile(d / "TELMOR.CFG"), before) << bad;
  }
  ASSERT_EQ(sysop(d, {"set", "hold-days=255"}).code, 0);
  std::string after = test::ReadFile(d / "TELMOR.CFG");
  // Without the cast a signed char would hold -1 here and never equal 255.
  EXPECT_EQ(static_cast<uint8_t>(after[0]), 255);
  EXPECT_EQ(after.substr(1), before.substr(1));
  EXPECT_EQ(HoldAgeDays(read_config(d)), 255);
  EXPECT_NE(sysop(d, {"show"}).out.find("hold-days=255\n"), std::string::npos);
}

TEST(SysopConfig, DefaultsRecordAndOtherNames) {
  ScratchDir d;
  ASSERT_EQ(sysop(d, {"defaults", "protocol=Y", "packet-type=T", "counter=5", "new-files=on"}).code, 0);
  std::string usr = test::ReadFile(d / "TELMOR.USR");
  ASSERT_EQ(usr.size(), kUserSettingsSize);
  UserSettings def = ParseUserSettings(Bytes(usr.begin(), usr.end()));
  EXPECT_EQ(def.TransferProtocol, 'Y');
  EXPECT_EQ(def.PacketType, 'T');
  EXPECT_EQ(def.PacketCounter, 5);
  EXPECT_EQ(def.NewFilesList, 1);
  EXPECT_EQ(def.QwkExtensionsOff, 0);  // on unless set off
  EXPECT_NE(sysop(d, {"defaults", "protocol=K"}).code, 0);
  EXPECT_NE(sysop(d, {"defaults", "counter=100"}).code, 0);
  EXPECT_NE(sysop(d, {"defaults", "qwk-extensions=maybe"}).code, 0);
  // The extension's default: its byte at offset 35 is 1 when off, 0 when on.
  for (const auto& [value, byte] : {std::pair{"off", 1}, std::pair{"on", 0}}) {
    ASSERT_EQ(sysop(d, {"defaults", std::string("qwk-extensions=") + value}).code, 0);
    usr = test::ReadFile(d / "TELMOR.USR");
    EXPECT_EQ(static_cast<uint8_t>(usr[35]), byte) << value;
    // The protocol was set to Y by the first command and is not named in this one, so a defaults
    // command changes the fields it is given and keeps the others.
    EXPECT_EQ(ParseUserSettings(Bytes(usr.begin(), usr.end())).TransferProtocol, 'Y');
  }

  ASSERT_EQ(sysop(d, {"other-names", "JOE CALLER", "on"}).code, 0);
  ASSERT_EQ(sysop(d, {"other-names", "JOE CALLER", "off"}).code, 0);  // his own record again
  ASSERT_EQ(sysop(d, {"other-names", "ANN", "on"}).code, 0);
  usr = test::ReadFile(d / "TELMOR.USR");
  ASSERT_EQ(usr.size(), 3 * kUserSettingsSize);
  // Records are 42 bytes long and the defaults come first, at 0 to 41. JOE CALLER follows at 42 to
  // 83 and ANN at 84 to 125, in the order in which they were first named. The second command for
  // JOE CALLER reused his record, which is why there are three records and not four.
  UserSettings joe = ParseUserSettings(Bytes(usr.begin() + 42, usr.begin() + 84));
  UserSettings ann = ParseUserSettings(Bytes(usr.begin() + 84, usr.end()));
  EXPECT_EQ(joe.name, "JOE CALLER");
  EXPECT_EQ(joe.PostUnderOtherNames, 0);
  EXPECT_EQ(joe.TransferProtocol, 'Y');  // a copy of the defaults
  EXPECT_EQ(ann.PostUnderOtherNames, 1);
  // Replacing the defaults keeps the callers' records.
  ASSERT_EQ(sysop(d, {"defaults", "protocol=X"}).code, 0);
  EXPECT_EQ(test::ReadFile(d / "TELMOR.USR").size(), 3 * kUserSettingsSize);
}

}  // namespace
}  // namespace telmor
