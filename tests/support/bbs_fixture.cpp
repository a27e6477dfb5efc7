/*
 * Describes a small BBS in memory, writes it to disk as the files the programs under test open,
 * and reads posted subjects back through the host layer. Tests change config, users and boards
 * first, since nothing reaches the disk before Write. WriteNodeFiles then adds further door
 * directories from the same settings. PostedSubjects goes the other way: it loads the written
 * configuration and area list, opens one base and follows its chain of messages.
 */
#include "support/bbs_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "host/area_list.h"
#include "host/host_context.h"
#include "host/message_base.h"
#include "host/string_numbers.h"
#include "host/system_config.h"

namespace telmor::test {

std::map<int, std::string> DefaultStrings() {
  return {
      {sys_string::kMenuPrompt, "Your choice: "},
      {sys_string::kHangUpNotice, "Hanging up in 10 seconds; press Esc to stay on line."},
      {sys_string::kHangUpCancelled, "Hang-up cancelled."},
      {sys_string::kNothingNew, "There is nothing new for you."},
      {sys_string::kUpdatePointers, "Update your last-read pointers after a download?"},
      {sys_string::kSettingsUnreadable, "Your settings cannot be read"},
      {sys_string::kProtocolPrompt, "Transfer protocol:"},
      {sys_string::kStartUpload, "Send your reply packet now?"},
      {sys_string::kUploadDeclined, "No reply packet was sent."},
      {sys_string::kStartDownload, "Receive your packet now?"},
      {sys_string::kDownloadDeclined, "The packet was not sent."},
      {sys_string::kDownloadItem, "Download"},
      {sys_string::kQuitItem, "Quit"},
      {sys_string::kUploadItem, "Upload"},
  };
}

// Both paths are built from root, so root has to be initialised before them. The packet limits are
// filled from index 1 to 6; index 0 is left as it was.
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

// Replaces the user list but appends the boards, so a second call would add the same three boards
// again. SYSOP goes first and takes user record 1, which puts the first caller at record 2. Each
// board's members are added here with a last-read pointer of 0, and SYSOP joins MAIL alone.
void BbsFixture::AddNodeBoards(const std::vector<std::string>& callers) {
  users = {{"SYSOP", 255, 255, 0}};
  for (const std::string& c : callers) users.push_back({c, 20, 20, 0});
  for (const std::string board : {"GENERAL", "TECH", "MAIL"}) {
    // The reference points into boards and is good only until the next AddBoard, so each board is
    // finished within its own pass.
    BoardSpec& b = AddBoard(board, board == "MAIL" ? 0 : 4);
    b.area.data_path = "C:\\MSGS\\";
    b.header.max_messages = 1000000;
    b.header.purge = 0;
    b.header.join = 1;
    b.header.pack = board == "TECH" ? 1 : 0;
    for (const std::string& c : callers) b.members.emplace_back(c, 0);
    if (board == "MAIL") b.members.emplace_back("SYSOP", 0);
  }
}

// Works on copies of config and door_config, so the fixture's own node, user and directories stay
// as they were and one fixture can serve many doors. Later changes to config do not reach files
// already written.
void BbsFixture::WriteNodeFiles(const std::string& dir, int node, int current_user,
                                const std::string& download, const std::string& upload) const {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  fs::create_directories(download);
  fs::create_directories(upload);
  ConfigFixture c = config;
  c.node = node;
  c.current_user = current_user;
  c.Write(dir + "/CONFIG.SL2");
  DoorConfig d = door_config;
  d.DownloadDirectory = download;
  d.UploadDirectory = upload;
  const Bytes cfg = SerializeDoorConfig(d);
  WriteFile(dir + "/TELMOR.CFG", std::string(cfg.begin(), cfg.end()));
  const Bytes usr = SerializeUserSettings(defaults);
  WriteFile(dir + "/TELMOR.USR", std::string(usr.begin(), usr.end()));
}

void BbsFixture::Write() {
  namespace fs = std::filesystem;
  fs::create_directories(home + "/DATA");
  fs::create_directories(door);
  fs::create_directories(root / "DL");
  fs::create_directories(root / "UL");
  config.Write(home + "/CONFIG.SL2");
  // One record more than there are nodes, all zero bytes: eight nodes give nine records.
  WriteFile(home + "/DATA/NODES.SL2", std::string(kNodeRecordSize * (config.nodes + 1), '\0'));
  WriteUserFile(home + "/DATA/USER.SL2", users);
  WriteStringsFile(home + "/DATA/STRINGS.SYS", strings);
  Bytes cfg = SerializeDoorConfig(door_config);
  WriteFile(door + "/TELMOR.CFG", std::string(cfg.begin(), cfg.end()));
  Bytes usr = SerializeUserSettings(defaults);
  WriteFile(door + "/TELMOR.USR", std::string(usr.begin(), usr.end()));
  // With no boards, neither MSGS nor SUBBOARD.SL2 is written.
  if (!boards.empty()) {
    fs::create_directories(home + "/MSGS");
    std::vector<AreaSpec> areas;
    for (const auto& b : boards) areas.push_back(b.area);
    WriteSubboardFile(home + "/DATA/SUBBOARD.SL2", areas);
    for (const auto& b : boards) {
      BaseWriter w;
      // Bases always go under MSGS in the home, whatever data_path says, so a test that changes
      // data_path must keep it leading there.
      w.Create(home + "/MSGS/" + b.area.name, b.header);
      for (const auto& [name, last] : b.members) w.AddMember(name, last);
      for (const auto& m : b.messages) w.AddMessage(m);
      w.Close();
    }
  }
  WriteDirectoryFile(home + "/DATA/FILEDIR.SL2", directories);
}

// A caller_last_read of 0 or more makes FIRST CALLER a member with that pointer; a negative one
// leaves him out. Messages are numbered from 1 in their subjects, and a count of 0 gives an empty
// board. The returned reference lasts until the next board is added.
BoardSpec& BbsFixture::AddBoard(const std::string& name, int messages, int32_t caller_last_read) {
  BoardSpec b;
  b.area.name = name;
  b.area.data_path = "MSGS\\";
  b.area.title = name + " messages";
  b.header.title = b.area.title;
  b.header.max_messages = 1000;
  if (caller_last_read >= 0) b.members.emplace_back("FIRST CALLER", caller_last_read);
  for (int i = 1; i <= messages; ++i) {
    MessageSpec m;
    m.subject = name + " message " + std::to_string(i);
    m.text = StoredText({"This is message " + std::to_string(i) + " of " + name + ".", "",
                         "It has a second paragraph."});
    b.messages.push_back(m);
  }
  boards.push_back(std::move(b));
  return boards.back();
}

std::map<std::string, std::string> BbsFixture::Env() const {
  return {{"SLBBS", home}, {"SLBBS_RESIDENT", "1"}, {"TELMOR_CLOCK", "1991-01-06T21:05:03"},
          {"LANG", "C"}};
}

// Changes the working directory of the whole process while it reads, so no other thread may depend
// on relative paths meanwhile. A failed area list or chain step is returned as a status; a
// configuration that does not load or a base that does not open gives an empty list.
Result<std::vector<std::string>> PostedSubjects(const BbsFixture& f, const std::string& board) {
  std::vector<std::string> out;
  const std::string here = std::filesystem::current_path();
  if (chdir(f.home.c_str()) != 0) return out;
  Status failed;
  {
    HostContext host;
    if (host.LoadSystemConfig()) {
      AreaList list;
      failed = LoadSubboardList(list, host.Config());
      if (failed.Ok()) {
        BaseScope scope(host.Config(), list, board, kAllBaseFiles);
        if (scope.Opened()) {
          MessageChain chain(scope.Base(), ChainLink::kPosting, scope.Base().header.lowest);
          MessageHeader h;
          for (;;) {
            // Zero marks the end of the chain. An error also ends the loop, and the subjects
            // gathered so far are then dropped in favour of the status.
            const Result<int32_t> n = chain.Next(h);
            if (!n.Ok()) failed = n.status();
            if (!n.Ok() || n.Value() == 0) break;
            out.push_back(h.subject);
          }
        }
      }
    }
  }
  if (chdir(here.c_str()) != 0) out.clear();
  if (!failed.Ok()) return failed;
  return out;
}

}  // namespace telmor::test
