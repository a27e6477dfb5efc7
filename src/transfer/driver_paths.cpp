#include "transfer/driver_paths.h"

#include <cctype>

#include "platform/console.h"
#include "platform/dos_path.h"

namespace telmor {
namespace {

bool has_drive(const std::string& text) {
  return text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

// The drive the BBS home lies on: the one its text names, else the one
// whose mapping holds it; 0 for none.
char home_drive(const SystemConfig& sys) {
  if (has_drive(sys.home_text))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(sys.home_text[0])));
  return MappedDriveOf(sys.BbsHomeDirectory());
}

}  // namespace

// A directory text of TELMOR.CFG with its separator, as the door joins
// names to it ("" becomes "\", the root of a drive).
std::string WithBackslash(std::string dir) {
  if ((dir.empty() || dir.back() != '\\') && dir.size() < 60) dir += '\\';
  return dir;
}

// A local caller's download or upload directory, with its separator, as
// the door resolves it. A text that begins with "\" (an empty one does,
// once it has its separator) names the root of the current drive, which
// DOS took as the drive the BBS runs from: here the drive of the BBS home,
// under the root of its mapping. Where that drive, or the drive a text
// names, is mapped by no SLBBS_DRIVE_X, the directory has no place on this
// machine (and is never this machine's root): the caller and the log are
// told, and the result is empty.
std::string LocalDirectory(HostContext& host, const std::string& configured, const char* what) {
  const std::string dir = WithBackslash(configured);
  std::string resolvable = dir;
  std::string refusal;
  if (dir.front() == '\\') {
    const char drive = home_drive(host.Config());
    if (drive == 0) refusal = "\"" + dir + "\" is on the BBS home's drive, which no SLBBS_DRIVE_X maps";
    else resolvable = std::string(1, drive) + ":" + dir;
  } else if (has_drive(dir) && ResolveDosPath(dir, {}).empty()) {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dir[0])));
    refusal = "\"" + dir + "\" is on drive " + std::string(1, drive) + ":, which no SLBBS_DRIVE_" +
              std::string(1, drive) + " maps";
  }
  if (refusal.empty()) return resolvable;
  const std::string line = std::string(what) + " refused: " + refusal;
  CurrentConsole().WriteLine();
  CurrentConsole().WriteLine(line);
  host.Log().LogLine("! ", "hh:mm:ss", line);
  return {};
}

// Where a text of TELMOR.CFG lies: relative texts count from the door's
// start directory.
std::string DoorPath(const DoorState& s, const std::string& text) {
  return ResolveDosPath(text, s.StartDirectory);
}

}  // namespace telmor
