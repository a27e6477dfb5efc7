// telmor-sysop demo: lays out a complete sample BBS in the host's formats,
// with the door directory beside it, ready for `telmor-sysop run`.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "demo_content.h"
#include "demo_layout.h"
#include "platform/child_process.h"

namespace telmor::sysop {

const char* kDemoHelp =
    "Usage: telmor-sysop demo [--force] DIR\n"
    "\n"
    "Lays out a sample BBS under DIR: node 1 of a two-node system with the caller\n"
    "DEMO CALLER on line at the console, users, subboards with threaded messages\n"
    "(some for the caller, some long, some stored packed) and private mail, two\n"
    "file directories with files older and newer than his previous call, and a\n"
    "door directory with TELMOR.CFG (BBS id DEMO) and TELMOR.USR:\n"
    "\n"
    "  DIR/BBS       the BBS home: CONFIG.SL2, DATA\\, TEXT\\, MSGS\\, FILES\\ (SLBBS)\n"
    "  DIR/DOOR      the door directory: TELMOR.CFG, TELMOR.USR, the log\n"
    "  DIR/DOWNLOAD  where a local caller's packets are put\n"
    "  DIR/UPLOAD    where a local caller's reply packets are taken from\n"
    "\n"
    "No drive mapping is needed: every directory inside the host's files is\n"
    "relative to the BBS home. A DIR that already holds a sample is refused\n"
    "unless --force is given; its files are then written anew.\n"
    "\n"
    "It prints the environment to give the door (SLBBS=...), the door directory\n"
    "and the command that starts the door on the sample. Exit codes: 0 when the\n"
    "sample is laid out, 1 when the directory is refused or cannot be written.\n";

namespace {

// Returns the exit code 1 as well as printing the reason to stderr, so a check can leave the
// command with a single `return fail(...)`.
int fail(const std::string& why) {
  std::fprintf(stderr, "telmor-sysop demo: %s\n", why.c_str());
  return 1;
}

}  // namespace

// The arguments and the target are checked before the first write, so a refused run leaves DIR as
// it was.
int DemoCommand(const Args& args) {
  bool force = false;
  std::string dir;
  for (const std::string& a : args) {
    // A leading dash marks an option wherever it stands, so a directory called -x has to be given
    // as ./-x. An empty argument leaves `dir` empty and so counts as none given.
    if (a == "--force") force = true;
    else if (!a.empty() && a[0] == '-') return fail("unknown option " + a);
    else if (dir.empty()) dir = a;
    else return fail("give one directory");
  }
  if (dir.empty()) return fail("give the directory to lay the sample out in");

  std::error_code ec;
  // The path is made absolute so that the printed lines hold from any directory, and because
  // PostSampleContent changes the current one for a while.
  std::filesystem::path p = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) return fail("cannot use " + dir);
  // A trailing slash survives normalisation: /tmp/demo/ would become /tmp/demo//BBS in LayoutFor,
  // so it is cut off next, except for the root / itself.
  std::string root = p.string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // A DIR that does not exist yet passes, as WriteFrame creates it.
  if (std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec))
    return fail(root + " is not a directory");

  const demo::Layout l = demo::LayoutFor(root);
  if (demo::HoldsSample(l) && !force)
    return fail(root + " already holds a sample BBS (give --force to write it anew)");

  const demo::SampleDates dates = demo::DatesFromClock();
  std::string why;
  // The frame comes first because posting opens the configuration, user file and bases that it
  // writes. Nothing is rolled back on failure, so a run that broke off after CONFIG.SL2 was
  // written needs --force the next time.
  if (!demo::WriteFrame(l, dates, why) || !demo::PostSampleContent(l, dates, why))
    return fail(why);

  std::printf("Sample BBS laid out under %s\n", root.c_str());
  std::printf("SLBBS=%s\n", l.home.c_str());
  std::printf("door directory: %s\n", l.door.c_str());
  // This program's own path: the build's bin/ is seldom on PATH.
  const std::string self = ProgramDirectory() + "/telmor-sysop";
  std::printf("start the door: %s run -b %s -d %s\n", self.c_str(), l.home.c_str(), l.door.c_str());
  return 0;
}

}  // namespace telmor::sysop
