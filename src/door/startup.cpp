#include "door/startup.h"

#include <strings.h>

#include <cstdlib>

#include "door/main_menu.h"
#include "host/host_context.h"
#include "host/string_numbers.h"
#include "host/user_settings.h"
#include "platform/carrier.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/pick_menu.h"
#include "transfer/packet_transfer.h"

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

void show_error(HostContext& host, const std::string& console_line, const std::string& log_text) {
  CurrentConsole().WriteLine(console_line);
  if (!log_text.empty()) host.Log().LogLine("! ", "hh:mm:ss", log_text);
}

}  // namespace

int ReportHostFailure(const Status& st) {
  if (st.Kind() == FailureKind::kShare) {
    CurrentConsole().WriteLine("");
    switch (st.DosCode()) {
      case kDosNoShare:
        CurrentConsole().WriteLine("Share not detected.  Load SHARE.EXE or equivalent.");
        break;
      case kDosInvalidHandle:
        CurrentConsole().WriteLine("Invalid file handle");
        break;
      default:
        CurrentConsole().WriteLine("SHARE buffer overflow");
        break;
    }
  } else {
    CurrentConsole().WriteLine(FileErrorLine(st));
  }
  return 2;
}

int ReportConfigFailure(const Status& st) {
  switch (st.Kind()) {
    case FailureKind::kVersion:
      CurrentConsole().WriteLine("Version mismatch -- Please run CONFIG program");
      return 1;
    case FailureKind::kRead:
    case FailureKind::kWrite:
    case FailureKind::kShare:
      return ReportHostFailure(st);
    default:
      CurrentConsole().WriteLine("Error Accessing the Searchlight Data Files!");
      return 0;
  }
}

namespace {

// Start-up from the system strings on, then the session itself; returns at
// the first step that fails, with the caller told and the log written. A
// failed transfer of the host's files is returned untold.
Status run_session(HostContext& host, DoorState& s, RunMode mode) {
  const SystemConfig& sc = host.Config();
  if (!host.Strings().LoadSystemStrings(sc)) {
    show_error(host, "Error Accessing STRINGS.SYS", "Error Reading STRINGS.SYS");
    return {};
  }
  if (Status st = host.Users().OpenUserFile(sc); !st) {
    if (st.Kind() != FailureKind::kOpen) return st;
    show_error(host, "Error Accessing the Searchlight Users File!", "Error Reading USER.SL2");
    return {};
  }
  TELMOR_TRY(host.Users().ReadUser(s.caller, sc.CurrentUserRecord()));
  s.caller_name = s.caller.Name();
  if (!host.Log().LogLine("  ", "hh:mm:ss", "User : " + s.caller_name)) {
    CurrentConsole().WriteLine("Error Accessing the Log File!");
    return {};
  }
  if (!CheckRequiredFiles(s, static_cast<uint8_t>(sc.NodeNumber))) {
    show_error(host,
               "Could not find PKZIP, " + s.ProgramName + ".CFG, or " + s.ProgramName + ".USR!",
               "PKZIP.EXE, " + s.ProgramName + ".CFG, or " + s.ProgramName + ".USR NOT found");
    return {};
  }
  if (!LoadUserSettings(s)) {
    const std::string notice = host.Strings().GetSystemString(sys_string::kSettingsUnreadable);
    show_error(host, notice + " - " + s.ProgramName + ".USR!",
               notice + " - " + s.ProgramName + ".USR");
    return {};
  }
  switch (mode) {
    case RunMode::kInteractive:
      return MainMenu(host, s);
    case RunMode::kDownload:
      s.unattended = true;
      return RunMenuChoice(host, s, kMainDownload);
    case RunMode::kUpload:
      s.unattended = true;
      return RunMenuChoice(host, s, kMainUpload);
  }
  return {};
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
  HostContext host;
  host.FindBbsResident();
  DoorState s;
  s.VersionText = (std::string(kBaseVersion) + ".bO").substr(0, 10);
  s.StartDirectory = CurrentDirectory();
  AnchorDriveMappings(s.StartDirectory);

  if (!host.BbsResident()) {
    CurrentConsole().WriteLine("Searchlight must be loaded to run this door!");
    return 0;
  }
  if (Status st = host.LoadSystemConfig(); !st) return ReportConfigFailure(st);
  const SystemConfig& sc = host.Config();
  // An unattended run of the local caller into a file or a pipe writes
  // plain text: no colours, no spinners.
  CurrentConsole().SetTextOnly(mode != RunMode::kInteractive && !sc.RemoteCaller() &&
                        !CurrentConsole().OutputIsTerminal());
  CurrentConsole().SetAnsi(sc.AnsiColor());
  CurrentConsole().SetRemote(sc.RemoteCaller());
  if (sc.RemoteCaller()) SetCarrierProbe(CarrierProbe::ForPort(CallerComPort(sc)));

  if (!host.Log().OpenActivityLog(s.StartDirectory, sc.NodeNumber, s.VersionText)) {
    CurrentConsole().WriteLine("Error Accessing Log File!");
    host.CloseSystemFiles();
    return 0;
  }
  if (Status st = run_session(host, s, mode); !st) {
    // The run ends at the failure: its line, exit code 2, and the host's
    // files closed as the context goes; the log block stays without its
    // closing line.
    return ReportHostFailure(st);
  }
  // Shutdown: whatever the session reached, its files close here, and the
  // log block ends with its closing line.
  host.Users().CloseUserFile();
  host.Strings().FreeSystemStrings();
  host.Log().CloseActivityLog();
  host.CloseSystemFiles();
  return 0;
}

}  // namespace telmor
