// telmor-sysop check PATH: the integrity check of one message base.
#include <cstdio>

#include "commands.h"
#include "host/base_check.h"

namespace telmor::sysop {

const char* kCheckHelp =
    "Usage: telmor-sysop check PATH\n"
    "\n"
    "Checks the message base at PATH (the base's path without extension, or its\n"
    ".HDR file; the .MSG and .MBR files lie beside it): both index chains of\n"
    "every header, the posting order and the base header's counters, position\n"
    "hints, mail links, text chains, the free chains of the files, the member\n"
    "tree and every member's mail chain. Prints one line per violation and\n"
    "exits with 1 when there is one; a sound base gives one line and exit 0.\n"
    "Nothing is written and no lock is taken. A command line without PATH\n"
    "exits with 2.\n";

int CheckCommand(const Args& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs(kCheckHelp, stderr);
    return 2;
  }
  const BaseFiles files = BaseFilesFor(args[0]);
  const std::vector<std::string> violations = CheckMessageBase(files);
  for (const std::string& v : violations) std::printf("%s: %s\n", files.header.c_str(), v.c_str());
  if (violations.empty()) std::printf("%s: sound\n", files.header.c_str());
  return violations.empty() ? 0 : 1;
}

}  // namespace telmor::sysop
