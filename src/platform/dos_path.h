// DOS path texts from the host's files ("C:\SL\DATA\USER.SL2", "DATA\") made
// into POSIX paths.
//
// "\" and "/" both separate. A drive letter X: maps to the directory named by
// SLBBS_DRIVE_X; an unmapped drive resolves to nothing (a missing file, never
// the root). A text without drive or leading separator is relative to the
// base directory given. Each component of an existing name is matched without
// regard to case when the exact name is absent, because DOS is case-blind and
// files copied to Linux keep whatever case they had. Components that do not
// exist stay as written, so new files get the name exactly as the door writes
// it.
#pragma once

#include <string>
#include <string_view>

namespace telmor {

// Returns the POSIX path, or an empty string when the text names an unmapped
// drive or is empty and no base is given.
std::string ResolveDosPath(std::string_view dos_text, const std::string& base_dir);

// True when the text carries a drive ("C:") or starts with a separator.
bool IsAbsoluteDosPath(std::string_view dos_text);

// The drive letter ('A'..'Z') whose mapping SLBBS_DRIVE_X holds the POSIX
// directory (the deepest mapping when several do), or 0 when none does.
char MappedDriveOf(const std::string& posix_dir);

// The current directory as an absolute POSIX path.
std::string CurrentDirectory();

// Makes every SLBBS_DRIVE_X that names a relative directory absolute, taken
// from `start_dir`: the run changes its working directory (into its work
// directory and back), and a drive must name the same directory throughout.
void AnchorDriveMappings(const std::string& start_dir);

}  // namespace telmor
