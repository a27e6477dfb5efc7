// telmor-sysop: the sysop's toolkit for the TELMOR door.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

// help points to the help variable, not to its text. The table therefore needs only addresses,
// which are fixed before any code runs, and the text is read when it is printed, whatever order
// the source files are initialised in.
struct Command {
  const char* name;
  int (*run)(const telmor::sysop::Args&);
  const char** help;
  const char* summary;
};

const Command kCommands[] = {
    {"config", telmor::sysop::ConfigCommand, &telmor::sysop::kConfigHelp,
     "create, show and change TELMOR.CFG and the TELMOR.USR defaults"},
    {"caller", telmor::sysop::CallerCommand, &telmor::sysop::kCallerHelp,
     "put a caller on line at the node (CONFIG.SL2)"},
    {"run", telmor::sysop::RunCommand, &telmor::sysop::kRunHelp,
     "start the door for the caller on line, as the resident host would"},
    {"demo", telmor::sysop::DemoCommand, &telmor::sysop::kDemoHelp,
     "lay out a complete sample BBS with its door directory"},
    {"post", telmor::sysop::PostCommand, &telmor::sysop::kPostHelp,
     "post a text file as a message into a subboard"},
    {"check", telmor::sysop::CheckCommand, &telmor::sysop::kCheckHelp,
     "check a message base's integrity (non-zero exit on a violation)"},
};

// The caller picks the stream: a requested help goes to stdout, the reminder after a wrong call to
// stderr.
void usage(FILE* out) {
  std::fputs("Usage: telmor-sysop COMMAND [ARGS...]\n"
             "       telmor-sysop COMMAND -h | --help\n"
             "       telmor-sysop -h | --help | --version\n\nCommands:\n",
             out);
  for (const auto& c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
  std::fputs("\nExit codes: 0 when the command did its work, 1 when it could not (the\n"
             "reason is printed), 2 for an unknown command or no command at all.\n",
             out);
}

}  // namespace

int main(int argc, char** argv) {
  // argc is tested first because argv[1] may only be compared when an argument exists.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::puts("telmor-sysop 1.00");
    return 0;
  }
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // The command sees only what follows its name; with nothing after it the range is empty.
    telmor::sysop::Args args(argv + 2, argv + argc);
    for (const auto& a : args) {
      // Help is looked for in all the arguments before the command runs, so -h prints the text and
      // exits with 0 wherever it stands, and the command itself never handles it.
      if (a == "--help" || a == "-h") {
        std::fputs(*c.help, stdout);
        return 0;
      }
    }
    return c.run(args);
  }
  std::fprintf(stderr, "telmor-sysop: unknown command %s\n", argv[1]);
  usage(stderr);
  return 2;
}
