// Child programs (the archiver): started with posix_spawn and an argument
// vector, never through a shell, so no name or argument can become a command.
#pragma once

#include <string>
#include <vector>

namespace telmor {

struct ChildResult {
  int start_error = 0;  // 0 when the program started (an errno value otherwise)
  int exit_code = 0;    // its exit status; 128 + signal when it was killed
};

// Runs `program` with argv[0] = program and the given arguments in the
// current directory, with the door's standard streams, and waits for it.
ChildResult RunChildProgram(const std::string& program, const std::vector<std::string>& args);

// The same for a program that stands in for us on the caller's line (the
// door started by the sysop's `run`): a hang-up that reaches us is handed
// on to it, and we wait for it to end rather than die of the hang-up.
ChildResult RunChildPassingHangUp(const std::string& program, const std::vector<std::string>& args);

// The directory from which the running program was started.
std::string ProgramDirectory();

}  // namespace telmor
