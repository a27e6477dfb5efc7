// telmor: the offline-mail door, started by the BBS for the caller on line.
#include <cstdio>
#include <cstring>
#include <string>

#include "door/startup.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/pick_menu.h"
#include "platform/signals.h"

namespace {

const char* kUsage =
    "Usage: telmor [--download | --upload]\n"
    "       telmor -h | --help | --version\n"
    "\n"
    "TELMOR, the offline mail door for Searchlight. The BBS starts it for the\n"
    "caller on line, from the door's own directory, which holds TELMOR.CFG,\n"
    "TELMOR.USR and the activity logs. With no option the caller gets the main\n"
    "menu; --download and --upload run that choice once, unattended, and leave.\n"
    "\n"
    "Environment:\n"
    "  SLBBS             the BBS home directory, where CONFIG.SL2 lies\n"
    "  SLBBS_RESIDENT    set (not empty, not 0) when the BBS is resident\n"
    "  SLBBS_DRIVE_X     the directory that DOS drive X: of the BBS's files maps to\n"
    "  TELMOR_COMn       the serial device of port n (default: standard input/output)\n"
    "  TELMOR_LOCAL_SCREEN  a terminal or file on which the sysop's screen is painted\n"
    "  TELMOR_CHARSET    cp437 or utf8: the local console's character set\n"
    "  TELMOR_CLOCK      start the clock at an ISO date and time (1991-01-06T21:05:03)\n"
    "\n"
    "The archiver pkzip is looked for in the door directory, then beside the\n"
    "telmor program, then on PATH.\n"
    "\n"
    "Exit codes: 0 after every run of the door, 1 for a CONFIG.SL2 of the wrong\n"
    "size or version, 2 for a shared-file error that could not be overcome (and\n"
    "for an unknown option, before anything is touched).\n";

// Whichever way the run ends, the caller's terminal gets its colours and a
// fresh line back before its modes.
void restore_terminal() {
  telmor::CurrentConsole().FinishOutput();
  telmor::CurrentConsole().LeaveRaw();
}

}  // namespace

int main(int argc, char** argv) {
  using telmor::RunMode;
  RunMode mode = RunMode::kInteractive;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::puts("TELMOR 1.00.bO");
      return 0;
    }
    if (a == "--download" || a == "--upload") {
      const RunMode asked = a == "--download" ? RunMode::kDownload : RunMode::kUpload;
      // One run is one choice: both together are refused, not settled by
      // whichever came last.
      if (mode != RunMode::kInteractive && mode != asked) {
        std::fputs("telmor: --download and --upload cannot be given together (try --help)\n", stderr);
        return 2;
      }
      mode = asked;
    } else {
      std::fprintf(stderr, "telmor: unknown option %s (try --help)\n", argv[i]);
      return 2;
    }
  }
  // A hang-up of the caller's line is carrier loss, seen by the console as
  // the end of its input; the run then ends through the normal shutdown.
  telmor::InstallSignalHandlers();
  telmor::AddExitHook(restore_terminal);
  telmor::DetectYieldMethod();
  telmor::CurrentConsole().EnterRaw();
  int code = telmor::RunDoor(mode);
  telmor::RunExitPath();
  return code;
}
