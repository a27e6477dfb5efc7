/*
 * Checks that user settings records survive parsing and serializing, and that loading and saving
 * pick the right record in TELMOR.USR. The file tests build records with settings_record, write
 * them into a scratch directory and point a DoorState at it with state_for. LoadUserSettings runs
 * before SaveUserSettings because it sets SettingsRecordNumber, which decides between appending
 * and overwriting; 0 there means the caller has no record of his own. The last test does a round
 * trip of the door configuration record.
 */
#include "host/user_settings.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

Bytes settings_record(const std::string& name, char proto, uint8_t counter) {
  UserSettings u;
  u.name = name;
  u.TransferProtocol = proto;
  u.PacketCounter = counter;
  return SerializeUserSettings(u);
}

void write_usr(const std::string& path, const std::vector<Bytes>& records) {
  std::string all;
  for (const auto& r : records) all.append(r.begin(), r.end());
  test::WriteFile(path, all);
}

DoorState state_for(const ScratchDir& d, const std::string& caller) {
  DoorState s;
  s.StartDirectory = d.Path();
  s.caller_name = caller;
  return s;
}

TEST(UserSettings, RecordFieldsRoundTripAndUnusedBytesAreKept) {
  Bytes raw(kUserSettingsSize, 0);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
  raw[0] = 5;
  UserSettings u = ParseUserSettings(raw);
  // Comparing the whole record also covers bytes that no field reads, so parsing has to carry them
  // along.
  EXPECT_EQ(SerializeUserSettings(u), raw);
  u.TransferProtocol = 'Y';
  u.LastSaveDay = 33243;
  Bytes out = SerializeUserSettings(u);
  EXPECT_EQ(out[26], 'Y');
  // 33243 is above 32767, so the day must be handled as unsigned; read as signed 16 bits it would
  // be -32293.
  EXPECT_EQ(GetU16(out, 32), 33243);
  EXPECT_EQ(out[28], raw[28]);  // not used: not changed
  EXPECT_EQ(out[39], raw[39]);
}

TEST(UserSettings, TheExtensionSettingLivesAtOffset35AndZeroKeepsItOn) {
  // A record written before the setting existed holds 0 there.
  Bytes raw(kUserSettingsSize, 0);
  EXPECT_EQ(ParseUserSettings(raw).QwkExtensionsOff, 0);
  raw[35] = 1;
  UserSettings u = ParseUserSettings(raw);
  EXPECT_EQ(u.QwkExtensionsOff, 1);
  u.QwkExtensionsOff = 0;
  const Bytes out = SerializeUserSettings(u);
  EXPECT_EQ(out[35], 0);
  // The neighbours must stay as they were, which shows that the setting is one byte wide.
  EXPECT_EQ(out[34], raw[34]);
  EXPECT_EQ(out[36], raw[36]);
}

TEST(UserSettings, CallerWithoutRecordGetsTheDefaultsAndAppendsOnce) {
  ScratchDir d;
  write_usr(d / "TELMOR.USR", {settings_record("", 'Z', 7), settings_record("OTHER", 'X', 3)});
  DoorState s = state_for(d, "NEW CALLER");
  ASSERT_TRUE(LoadUserSettings(s));
  EXPECT_EQ(s.SettingsRecordNumber, 0);
  EXPECT_EQ(s.settings.PacketCounter, 7);
  s.settings.TransferProtocol = 'Y';
  ASSERT_TRUE(SaveUserSettings(s));
  // Records 0 and 1 were there, so the new one is number 2, and the state keeps that number for
  // the next save.
  EXPECT_EQ(s.SettingsRecordNumber, 2);
  s.settings.TransferProtocol = 'X';
  ASSERT_TRUE(SaveUserSettings(s));  // the same run overwrites its record
  std::string file = test::ReadFile(d / "TELMOR.USR");
  ASSERT_EQ(file.size(), 3 * kUserSettingsSize);
  Bytes third(file.begin() + 2 * kUserSettingsSize, file.end());
  UserSettings back = ParseUserSettings(third);
  // Record 0, the source of the defaults, has an empty name; the appended record must carry the
  // caller's.
  EXPECT_EQ(back.name, "NEW CALLER");
  EXPECT_EQ(back.TransferProtocol, 'X');
}

TEST(UserSettings, RecordAtPositionFiveFoundEvenWhenRecordZeroHasTheName) {
  ScratchDir d;
  std::vector<Bytes> recs = {settings_record("JOE", 'Z', 1)};
  for (int i = 1; i < 5; ++i) recs.push_back(settings_record("U" + std::to_string(i), 'X', 1));
  recs.push_back(settings_record("JOE", 'Y', 42));
  write_usr(d / "TELMOR.USR", recs);
  DoorState s = state_for(d, "JOE");
  ASSERT_TRUE(LoadUserSettings(s));
  // Record 0 only supplies defaults, so its name must not count as a match; stopping there would
  // give 'Z' and counter 1.
  EXPECT_EQ(s.SettingsRecordNumber, 5);
  EXPECT_EQ(s.settings.TransferProtocol, 'Y');
  EXPECT_EQ(s.settings.PacketCounter, 42);
}

TEST(UserSettings, NamesDifferingInCaseAreDifferentCallers) {
  ScratchDir d;
  write_usr(d / "TELMOR.USR", {settings_record("", 'Z', 1), settings_record("Joe", 'Y', 9)});
  DoorState s = state_for(d, "JOE");
  ASSERT_TRUE(LoadUserSettings(s));
  EXPECT_EQ(s.SettingsRecordNumber, 0);
  EXPECT_EQ(s.settings.TransferProtocol, 'Z');
}

TEST(UserSettings, MissingOrEmptyFileFails) {
  ScratchDir d;
  DoorState s = state_for(d, "JOE");
  EXPECT_FALSE(LoadUserSettings(s));
  // An empty file has no record 0 to take defaults from, so it fails like a missing one.
  test::WriteFile(d / "TELMOR.USR", "");
  EXPECT_FALSE(LoadUserSettings(s));
}

TEST(UserSettings, SaveRefusedWhileAnotherWriterHoldsTheFile) {
  ScratchDir d;
  write_usr(d / "TELMOR.USR", {settings_record("", 'Z', 1)});
  DoorState s = state_for(d, "JOE");
  ASSERT_TRUE(LoadUserSettings(s));
  int fd = open((d / "TELMOR.USR").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The zeroed l_start and l_len lock the file from its start to its end, however far it grows.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // An open file description lock conflicts with other opens in the same process, where a plain
  // F_SETLK lock would not.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_FALSE(SaveUserSettings(s));
  // The refused save leaves the number at 0, so the retry still appends.
  EXPECT_EQ(s.SettingsRecordNumber, 0);
  close(fd);
  EXPECT_TRUE(SaveUserSettings(s));
  EXPECT_EQ(test::ReadFile(d / "TELMOR.USR").size(), 2 * kUserSettingsSize);
}

TEST(DoorConfig, FieldsRoundTrip) {
  DoorConfig c;
  c.BbsId = "MYBBS";
  c.PacketSerial = "12345";
  c.SysopName = "THE SYSOP";
  c.SysopNameConversion = true;
  c.DownloadDirectory = "C:\\DL\\";
  c.PacketLimits[5] = {100, 500};
  Bytes r = SerializeDoorConfig(c);
  ASSERT_EQ(r.size(), kDoorConfigSize);
  EXPECT_EQ(r[13], 5);
  EXPECT_EQ(GetI16(r, 305 + 30), 100);
  EXPECT_EQ(GetI16(r, 305 + 32), 500);
  DoorConfig back = ParseDoorConfig(r);
  EXPECT_EQ(back.BbsId, "MYBBS");
  EXPECT_EQ(back.SysopName, "THE SYSOP");
  EXPECT_TRUE(back.SysopNameConversion);
  EXPECT_FALSE(back.StripTearLines);
  EXPECT_EQ(back.DownloadDirectory, "C:\\DL\\");
  EXPECT_EQ(back.PacketLimits[5].per_packet, 500);
  EXPECT_EQ(SerializeDoorConfig(back), r);
}

}  // namespace
}  // namespace telmor
