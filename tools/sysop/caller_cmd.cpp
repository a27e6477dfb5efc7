// telmor-sysop caller: puts a caller on line at the node, as the resident
// host does before it starts a door: the current-caller fields of CONFIG.SL2.
// telmor-sysop run: starts the door for that caller.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "host/host_context.h"
#include "host/system_config.h"
#include "host/users.h"
#include "platform/child_process.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace telmor::sysop {

// The two subcommands work as a pair and share nothing in memory: CallerCommand leaves its result
// in CONFIG.SL2 on disk, and RunCommand starts a child process that is told through SLBBS where
// the BBS directory is. Both find that directory with bbs_dir_from, and both change the working
// directory and environment of their own process, so the order of path handling, chdir and setenv
// matters throughout. CallerCommand checks its options before it touches any file and writes the
// record as its last step. Failures go through fail and give exit code 1; a failed name search
// gives 2, and a door that ran gives its own code.
const char* kCallerHelp =
    "Usage: telmor-sysop caller [-b BBSDIR] (--name NAME | --number N)\n"
    "                           [--local | --remote] [--speed CODE] [--ansi on|off]\n"
    "                           [--previous YYYY-MM-DD]\n"
    "\n"
    "Puts a caller on line at the node whose CONFIG.SL2 lies in BBSDIR (default:\n"
    "$SLBBS, else the current directory): his USER.SL2 record (found by his exact\n"
    "name, or given by number), local or remote, the connect speed code (2 = 300,\n"
    "4 = 1200, 5 = 2400, 7 = 9600 bit/s), ANSI colour, and the date of his\n"
    "previous call (which decides what the new-files list holds). Where the\n"
    "BBS's files name DOS drives, SLBBS_DRIVE_X must map drive X: to a directory.\n";

const char* kRunHelp =
    "Usage: telmor-sysop run [-b BBSDIR] [-d DOORDIR] [-- DOOR-OPTIONS...]\n"
    "\n"
    "Starts the door for the caller on line, as the resident host would: in the\n"
    "door directory DOORDIR (default: the current directory), with SLBBS set to\n"
    "BBSDIR (default: $SLBBS) and SLBBS_RESIDENT=1. The door program is the telmor\n"
    "next to telmor-sysop, else the one on PATH. Options after -- go to the door\n"
    "(--download, --upload). The exit code is the door's.\n";

namespace {

// Returns the exit code, so that a caller can report and leave in one statement. cmd is the
// subcommand's name as it was typed.
int fail(const char* cmd, const std::string& why) {
  std::fprintf(stderr, "telmor-sysop %s: %s\n", cmd, why.c_str());
  return 1;
}

// The -b value wins, then a non-empty SLBBS, then ".". The result is never empty, which RunCommand
// relies on when it looks at the first character.
std::string bbs_dir_from(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("SLBBS");
  return env && *env ? env : ".";
}

}  // namespace

int CallerCommand(const Args& args) {
  std::string bbs, name, previous;
  long number = 0;
  // -1 means the option was not given; such a field keeps the value it has in CONFIG.SL2.
  int remote = -1, ansi = -1, speed = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it. At the end of the line it gives an empty
    // string, so a trailing --name counts as no name and a trailing --number as 0.
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "-b") bbs = value();
    else if (a == "--name") name = value();
    else if (a == "--number") number = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--local") remote = 0;
    else if (a == "--remote") remote = 1;
    else if (a == "--speed") speed = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
    else if (a == "--ansi") ansi = value() == "on" ? 1 : 0;
    else if (a == "--previous") previous = value();
    else return fail("caller", "unknown option " + a);
  }
  // Both sides are equal when neither or both were given: no name and number 0 is true == true, a
  // name and number 7 is false == false. Number 0 therefore stands for "not given".
  if (name.empty() == (number == 0)) return fail("caller", "give either --name or --number");
  if (speed != -1 && (speed < 0 || speed > 255)) return fail("caller", "speed code 0..255");
  int py = 0, pm = 0, pd = 0;
  if (!previous.empty() &&
      (std::sscanf(previous.c_str(), "%d-%d-%d", &py, &pm, &pd) != 3 || py < 1900 || py > 2078 ||
       pm < 1 || pm > 12 || pd < 1 || pd > 31))
    return fail("caller", "--previous takes YYYY-MM-DD between 1900 and 2078");

  std::string dir = bbs_dir_from(bbs);
  // From here on the BBS directory is the current one, and the CONFIG.SL2 written at the end is
  // resolved against it. SLBBS may be cleared only now, because bbs_dir_from has already read it.
  if (chdir(dir.c_str()) != 0) return fail("caller", "cannot enter " + dir);
  unsetenv("SLBBS");
  HostContext host;
  if (Status st = host.LoadSystemConfig(); !st)
    return fail("caller", st.Kind() == FailureKind::kVersion
                              ? "CONFIG.SL2 in " + dir + " is of another version"
                              : "no usable CONFIG.SL2 and NODES.SL2 in " + dir);
  // Only a search by name opens USER.SL2 here; a number from the command line goes into the record
  // as given.
  if (number == 0) {
    if (!host.Users().OpenUserFile(host.Config())) return fail("caller", "cannot open USER.SL2");
    UserRecord u;
    const Result<int32_t> found = host.Users().FindUserByName(name, u);
    host.Users().CloseUserFile();
    // A search that failed exits with 2, unlike a search that ran and found nobody, which yields
    // record number 0 and exits with 1.
    if (!found.Ok()) {
      std::fprintf(stderr, "telmor-sysop caller: %s\n", FileErrorLine(found.status()).c_str());
      return 2;
    }
    number = found.Value();
    if (number == 0) return fail("caller", "no user named \"" + name + "\" in USER.SL2");
  }
  SystemConfig& c = host.Config();
  // The host's own files are closed before CONFIG.SL2 is opened again for writing below; c still
  // refers to the configuration held in memory.
  host.CloseSystemFiles();
  Bytes& r = c.record;
  PutI32(r, cfg::kCurrentUserRecord, static_cast<int32_t>(number));
  if (remote != -1) PutU8(r, cfg::kRemoteCaller, static_cast<uint8_t>(remote));
  if (speed != -1) PutU8(r, cfg::kSpeedCode, static_cast<uint8_t>(speed));
  if (ansi != -1) PutU8(r, cfg::kAnsiColor, static_cast<uint8_t>(ansi));
  if (!previous.empty()) {
    // The date takes three bytes, year without century first: 2005-03-09 is stored as 5, 3, 9.
    PutU8(r, cfg::kPreviousCallDate, static_cast<uint8_t>(py % 100));
    PutU8(r, cfg::kPreviousCallDate + 1, static_cast<uint8_t>(pm));
    PutU8(r, cfg::kPreviousCallDate + 2, static_cast<uint8_t>(pd));
  }
  DosFile f;
  std::string path = ResolveDosPath("CONFIG.SL2", CurrentDirectory());
  // The whole record goes back from offset 0, so the fields not changed above are rewritten with
  // the values that were loaded.
  if (f.Open(path, OpenMode::kReadWrite) != kDosOk ||
      f.WriteAt(0, r.data(), kConfigRecordSize) != kDosOk)
    return fail("caller", "cannot write " + path);
  std::printf("caller on line at node %d: user record %ld (%s)\n", c.NodeNumber, number,
              c.RemoteCaller() ? "remote" : "local");
  return 0;
}

int RunCommand(const Args& args) {
  std::string bbs, door = ".";
  std::vector<std::string> door_args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      // Everything after the first -- is passed on unread, even words that look like options of
      // run: in "-d door -- -b x" the door gets "-b" and "x".
      door_args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (args[i] == "-b" && i + 1 < args.size()) bbs = args[++i];
    else if (args[i] == "-d" && i + 1 < args.size()) door = args[++i];
    else return fail("run", "unknown option " + args[i]);
  }
  std::string program = ProgramDirectory() + "/telmor";
  if (!RegularFileExists(program)) {
    program.clear();
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t i = 0;
    // Walks the PATH entries from i up to the next colon at j; the last entry ends at p.size(),
    // and i = j + 1 then ends the loop. Empty entries (j == i) are skipped: "/usr/bin::/opt" tries
    // /usr/bin and /opt.
    while (i <= p.size() && program.empty()) {
      size_t j = p.find(':', i);
      if (j == std::string::npos) j = p.size();
      std::string cand = p.substr(i, j - i) + "/telmor";
      if (j > i && access(cand.c_str(), X_OK) == 0) program = cand;
      i = j + 1;
    }
    if (program.empty()) return fail("run", "cannot find the telmor program");
  }
  std::string home = bbs_dir_from(bbs);
  // Made absolute before the chdir below, or the door would look for it under its own directory. A
  // path with a colon names a DOS drive and is left as it is.
  if (home.front() != '/' && home.find(':') == std::string::npos)
    home = CurrentDirectory() + "/" + home;  // the door starts elsewhere
  AnchorDriveMappings(CurrentDirectory());   // so do relative drive mappings
  if (chdir(door.c_str()) != 0) return fail("run", "cannot enter the door directory " + door);
  setenv("SLBBS", home.c_str(), 1);
  setenv("SLBBS_RESIDENT", "1", 1);
  // As the resident host would: a hang-up of the line reaches the door,
  // and the run ends with the door's own exit code once it has finished.
  ChildResult r = RunChildPassingHangUp(program, door_args);
  if (r.start_error) return fail("run", "cannot start " + program);
  return r.exit_code;
}

}  // namespace telmor::sysop
