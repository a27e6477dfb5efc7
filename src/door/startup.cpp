#include "door/startup.h"

#include <strings.h>

#include <cstdlib>

#include "door/main_menu.h"
#include "host/activity_log.h"
#include "host/system_config.h"
#include "host/system_strings.h"
#include "host/user_settings.h"
#include "host/users.h"
#include "transfer/packet_transfer.h"
#include "platform/carrier.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/pick_menu.h"

namespace telmor {
namespace {

bool is_archiver_name(const char* name) {
  return strcasecmp(name, "PKZIP.EXE") == 0 || strcasecmp(name, "PKZIP") == 0;
}

// The archiver in one directory: a regular file whose name is PKZIP.EXE or
// PKZIP in any case (the exact names first, so the choice does not depend on
// the order of the directory).
std::string archiver_in(const std::string& dir) {
  if (dir.empty()) return {};
  for (const char* exact : {"PKZIP.EXE", "pkzip.exe", "PKZIP", "pkzip"}) {
    std::string p = dir + "/" + exact;
    if (RegularFileExists(p)) return p;
  }
  for (const std::string& name : ListDirectory(dir)) {
    if (!is_archiver_name(name.c_str())) continue;
    std::string p = dir + "/" + name;
    if (RegularFileExists(p)) return p;
  }
  return {};
}

void show_error(const std::string& console_line, const std::string& log_text) {
  console().WriteLine(console_line);
  if (!log_text.empty()) LogLine("! ", "hh:mm:ss", log_text);
}

void shutdown() {
  CloseActivityLog();
  CloseSystemFiles();
}

}  // namespace

std::string FindArchiver(const std::string& current_dir, const std::string& program_dir,
                         const std::string& path_env) {
  if (auto p = archiver_in(current_dir); !p.empty()) return p;
  if (auto p = archiver_in(program_dir); !p.empty()) return p;
  // PATH entries are separated by ":" here, or by ";" in a PATH written the
  // DOS way ("C:\UTIL;C:\DOS"), whose drive letters carry colons.
  const char* separators = path_env.find(';') != std::string::npos ? ";" : ":";
  size_t i = 0;
  while (i <= path_env.size()) {
    size_t j = path_env.find_first_of(separators, i);
    if (j == std::string::npos) j = path_env.size();
    std::string entry = path_env.substr(i, j - i);
    if (!entry.empty()) {
      if (auto p = archiver_in(ResolveDosPath(entry, current_dir)); !p.empty()) return p;
    }
    i = j + 1;
  }
  return {};
}

bool CheckRequiredFiles(DoorState& s, uint8_t node) {
  std::string cwd = CurrentDirectory();
  const char* path_env = std::getenv("PATH");
  s.ArchiverPath = FindArchiver(cwd, ProgramDirectory(), path_env ? path_env : "");
  std::string cfg_path = ResolveDosPath(s.ProgramName + ".CFG", cwd);
  std::string usr_path = ResolveDosPath(s.ProgramName + ".USR", cwd);
  if (s.ArchiverPath.empty() || !RegularFileExists(cfg_path) || !RegularFileExists(usr_path))
    return false;
  DosFile f;
  if (f.Open(cfg_path, OpenMode::kReadOnly) != kDosOk) return false;
  Bytes rec(kDoorConfigSize);
  if (f.ReadAt(0, rec.data(), rec.size()) != kDosOk) return false;
  f.Close();
  s.config = ParseDoorConfig(rec);
  s.WorkDirectory = s.ProgramName + std::to_string(node) + ".@@@";
  return true;
}

int RunDoor(RunMode mode) {
  DoorState s;
  s.VersionText = (std::string(kBaseVersion) + ".bO").substr(0, 10);
  s.StartDirectory = CurrentDirectory();

  if (!BbsResident()) {
    console().WriteLine("Searchlight must be loaded to run this door!");
    return 0;
  }
  if (!LoadSystemConfig()) {
    console().WriteLine("Error Accessing the Searchlight Data Files!");
    return 0;
  }
  const SystemConfig& sc = system_config();
  console().SetAnsi(sc.AnsiColor());
  console().SetRemote(sc.RemoteCaller());
  if (sc.RemoteCaller()) SetCarrierProbe(CarrierProbe::ForPort(CallerComPort()));

  if (!OpenActivityLog(s.StartDirectory, sc.node_number, s.VersionText)) {
    console().WriteLine("Error Accessing Log File!");
    CloseSystemFiles();
    return 0;
  }
  if (!LoadSystemStrings()) {
    show_error("Error Accessing STRINGS.SYS", "Error Reading STRINGS.SYS");
    shutdown();
    return 0;
  }
  if (!OpenUserFile()) {
    show_error("Error Accessing the Searchlight Users File!", "Error Reading USER.SL2");
    FreeSystemStrings();
    shutdown();
    return 0;
  }
  ReadUser(s.caller, sc.CurrentUserRecord());
  s.caller_name = s.caller.Name();
  if (!LogLine("  ", "hh:mm:ss", "User : " + s.caller_name)) {
    console().WriteLine("Error Accessing the Log File!");
  } else if (!CheckRequiredFiles(s, static_cast<uint8_t>(sc.node_number))) {
    show_error("Could not find PKZIP, " + s.ProgramName + ".CFG, or " + s.ProgramName + ".USR!",
               "PKZIP.EXE, " + s.ProgramName + ".CFG, or " + s.ProgramName + ".USR NOT found");
  } else if (!LoadUserSettings(s)) {
    show_error(GetSystemString(786) + " - " + s.ProgramName + ".USR!",
               GetSystemString(786) + " - " + s.ProgramName + ".USR");
  } else {
    switch (mode) {
      case RunMode::kInteractive: MainMenu(s); break;
      case RunMode::kDownload: RunMenuChoice(s, 2); break;
      case RunMode::kUpload: RunMenuChoice(s, 3); break;
    }
  }
  CloseUserFile();
  FreeSystemStrings();
  shutdown();
  return 0;
}

}  // namespace telmor
