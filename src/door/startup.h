// The door's main sequence: start-up checks, the log block, the main menu,
// and the shutdown that ends every run with its closing log line.
#pragma once

#include <cstdint>

#include "host/door_state.h"
#include "host/status.h"

namespace telmor {

enum class RunMode {
  kInteractive,  // the main menu
  kDownload,     // one download, then leave (unattended)
  kUpload,       // one upload, then leave (unattended)
};

// Runs the door and returns the exit code: 0 after the door's own
// sequence, 1 or 2 for a configuration it cannot use, 2 for a failed
// transfer of the host's files.
int RunDoor(RunMode mode);

// Shows the console line for a configuration that cannot be used and
// returns the exit code the run ends with: 1 for a CONFIG.SL2 of another
// version, 2 for a record that cannot be read, 0 for anything else (the
// data files cannot be used).
int ReportConfigFailure(const Status& st);

// Shows the console lines of a failed transfer of the host's files or of a
// broken lock service and returns the exit code the run ends with, 2:
// "READ Error 5 on file C:\SL\USER.SL2" (or WRITE); for the lock service an
// empty line, then "Share not detected.  Load SHARE.EXE or equivalent.",
// "Invalid file handle" or "SHARE buffer overflow" by its DOS code.
int ReportHostFailure(const Status& st);

// Finds the archiver, TELMOR.CFG and TELMOR.USR and reads TELMOR.CFG.
bool CheckRequiredFiles(DoorState& s, uint8_t node);

// The archiver search: "PKZIP.EXE" (matched without regard to case, with or
// without ".EXE") in the current directory, the program's own directory,
// then each PATH entry. Empty when not found.
std::string FindArchiver(const std::string& current_dir, const std::string& program_dir,
                         const std::string& path_env);

}  // namespace telmor
