// Starting the built programs from several threads at once: posix_spawn with
// the environment and the arguments prepared beforehand (a forked child of a
// threaded program must not allocate before it execs), output into a file,
// and a time-out after which the program is killed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace telmor::test {

struct Spawned {
  int code = -1;       // exit code; -1 killed at the time-out, -2 not started, 128+n signal n
  std::string output;  // standard output and standard error
};

Spawned SpawnAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::map<std::string, std::string>& env,
                       int timeout_ms);

// Starts without waiting; the output goes to `output_path`. -1 when it failed.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::map<std::string, std::string>& env, const std::string& output_path);

// Waits up to timeout_ms for the program; kills it then. The code as above.
int WaitFor(pid_t pid, int timeout_ms);

}  // namespace telmor::test
