// telmor-sysop check PATH: the integrity check of one message base.
#include <cstdio>

#include "commands.h"
#include "host/base_check.h"

namespace telmor::sysop {

// A thin front end: BaseFilesFor turns the one argument into the base's file names, CheckBase does
// the checking, and the report it returns becomes printed lines and an exit code of 0, 1 or 2.
const char* kCheckHelp =
    "Usage: telmor-sysop check PATH\n"
    "\n"
    "Checks the message base at PATH (the base's path without extension, or its\n"
    ".HDR file; the .MSG and .MBR files lie beside it): both index chains of\n"
    "every header, the posting order and the base header's counters, position\n"
    "hints, mail links, text chains, the free chains of the files, the member\n"
    "tree and every member's mail chain. Prints one line per violation and\n"
    "exits with 1 when there is one; a sound base gives one line and exit 0.\n"
    "Records that nothing refers to (left by a post cut short) are leaks: one\n"
    "line each beginning \"leak:\"; they cost space only and the base is still\n"
    "sound. Nothing is written and no lock is taken. A command line without\n"
    "PATH exits with 2.\n";

int CheckCommand(const Args& args) {
  // A leading '-' is taken for an option, so "check --help" arriving here also prints the help to
  // standard error and gives 2.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs(kCheckHelp, stderr);
    return 2;
  }
  const BaseFiles files = BaseFilesFor(args[0]);
  const BaseReport report = CheckBase(files);
  const char* hdr = files.header.c_str();
  // Both lists are printed before the verdict, so leaks show up even when there are faults. Leaks
  // alone leave the exit code at 0.
  for (const std::string& v : report.faults) std::printf("%s: %s\n", hdr, v.c_str());
  for (const std::string& v : report.leaks) std::printf("%s: leak: %s\n", hdr, v.c_str());
  if (!report.Sound()) return 1;
  if (report.leaks.empty()) std::printf("%s: sound\n", hdr);
  else std::printf("%s: sound, %zu records leaked\n", hdr, report.leaks.size());
  return 0;
}

}  // namespace telmor::sysop
