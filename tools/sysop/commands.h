// The subcommands of telmor-sysop. Each takes its own arguments (after the
// subcommand's name) and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace telmor::sysop {

using Args = std::vector<std::string>;

int ConfigCommand(const Args& args);
extern const char* kConfigHelp;
int CallerCommand(const Args& args);
extern const char* kCallerHelp;
int RunCommand(const Args& args);
extern const char* kRunHelp;
int DemoCommand(const Args& args);
extern const char* kDemoHelp;
int PostCommand(const Args& args);
extern const char* kPostHelp;
int CheckCommand(const Args& args);
extern const char* kCheckHelp;

}  // namespace telmor::sysop
