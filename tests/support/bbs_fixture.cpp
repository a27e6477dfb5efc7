#include "support/bbs_fixture.h"

#include <filesystem>

namespace telmor::test {

std::map<int, std::string> default_strings() {
  return {
      {30, "Your choice: "},
      {124, "Hanging up in 10 seconds; press Esc to stay on line."},
      {125, "Hang-up cancelled."},
      {408, "There is nothing new for you."},
      {694, "Update your last-read pointers after a download?"},
      {786, "Your settings cannot be read"},
      {900, "Transfer protocol:"},
      {909, "Send your reply packet now?"},
      {910, "No reply packet was sent."},
      {919, "Receive your packet now?"},
      {920, "The packet was not sent."},
      {1376, "Download"},
      {1387, "Quit"},
      {1391, "Upload"},
  };
}

BbsFixture::BbsFixture() : home(root / "BBS"), door(root / "DOOR") {
  config.current_user = 2;
  door_config.BbsId = "MYBBS";
  door_config.PacketSerial = "1";
  door_config.SysopName = "SYSOP";
  door_config.DownloadDirectory = root / "DL";
  door_config.UploadDirectory = root / "UL";
  for (size_t k = 1; k <= 6; ++k) door_config.PacketLimits[k] = {100, 500};
  defaults.TransferProtocol = 'Z';
  defaults.PacketType = 'Q';
  defaults.PacketCounter = 1;
  defaults.UpdatePointers = 1;
}

void BbsFixture::Write() {
  namespace fs = std::filesystem;
  fs::create_directories(home + "/DATA");
  fs::create_directories(door);
  fs::create_directories(root / "DL");
  fs::create_directories(root / "UL");
  config.Write(home + "/CONFIG.SL2");
  write_file(home + "/DATA/NODES.SL2", std::string(kNodeRecordSize * (config.nodes + 1), '\0'));
  WriteUserFile(home + "/DATA/USER.SL2", users);
  WriteStringsFile(home + "/DATA/STRINGS.SYS", strings);
  Bytes cfg = SerializeDoorConfig(door_config);
  write_file(door + "/TELMOR.CFG", std::string(cfg.begin(), cfg.end()));
  Bytes usr = SerializeUserSettings(defaults);
  write_file(door + "/TELMOR.USR", std::string(usr.begin(), usr.end()));
}

std::map<std::string, std::string> BbsFixture::Env() const {
  return {{"SLBBS", home}, {"SLBBS_RESIDENT", "1"}, {"TELMOR_CLOCK", "1991-01-06T21:05:03"},
          {"LANG", "C"}};
}

}  // namespace telmor::test
