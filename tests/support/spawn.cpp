/*
 * Starts programs with posix_spawn, waits for them with a deadline and returns their exit code and
 * output. SpawnAndWait makes up an output path for each call, hands it to Spawn, passes the
 * process id on to WaitFor and reads the file once the program has ended. Threads may call it side
 * by side: the counter behind the file names is shared between them and guarded by a mutex.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "support/scratch.h"

extern char** environ;

namespace telmor::test {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::map<std::string, std::string>& env, const std::string& output_path) {
  // Keyed by name, so that a variable given by the caller replaces the inherited one instead of
  // standing beside it.
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : all) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order added, so this must follow the open of descriptor 1: only then
  // does standard error become a copy of the output file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  const int e = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return e == 0 ? pid : -1;
}

int WaitFor(pid_t pid, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (std::chrono::steady_clock::now() > end) {
      // SIGKILL cannot be caught, so the blocking waitpid that follows comes back, and it leaves
      // no zombie behind.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Spawned SpawnAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::map<std::string, std::string>& env,
                       int timeout_ms) {
  static int counter = 0;
  static std::mutex* m = new std::mutex;
  std::string out;
  {
    std::lock_guard<std::mutex> l(*m);
    out = "/tmp/telmor-soak-out-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }
  Spawned s;
  const pid_t pid = Spawn(program, args, cwd, env, out);
  if (pid < 0) {
    s.code = -2;
    return s;
  }
  s.code = WaitFor(pid, timeout_ms);
  s.output = ReadFile(out);
  unlink(out.c_str());
  return s;
}

}  // namespace telmor::test
