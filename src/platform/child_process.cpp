/*
 * Starts a program with posix_spawn, waits for it, and folds the outcome into a ChildResult. Both
 * public runners share run_child; the pass flag adds the SIGHUP forwarding, which works through
 * g_child, a process-wide variable that the signal handler reads. It holds one child, so two
 * forwarding runs must not overlap.
 */
#include "platform/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

extern char** environ;

namespace telmor {

namespace {

volatile sig_atomic_t g_child = 0;

void pass_hang_up(int) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), SIGHUP);
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, bool pass) {
  ChildResult r;
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  for (const auto& a : args) owned.push_back(a);
  std::vector<char*> argv;
  // The pointers are taken after the last push_back, because a reallocation of owned could leave
  // them dangling.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A hang-up is held back until the child's number is known; the child
  // starts with no signal held and SIGHUP at its default.
  sigset_t hup, before;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  struct sigaction old_action {};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (pass) {
    sigprocmask(SIG_BLOCK, &hup, &before);
    struct sigaction sa {};
    sa.sa_handler = pass_hang_up;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, &old_action);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &hup);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (pass) {
    g_child = err == 0 ? pid : 0;
    // A hang-up held since the block arrives here, with g_child set; released earlier, the handler
    // would find 0 and drop it.
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  int status = 0;
  if (err != 0) {
    r.start_error = err;
  } else {
    // The SIGHUP handler is installed without SA_RESTART, so forwarding a hang-up can interrupt
    // waitpid; the loop then goes on waiting for the same child.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        r.start_error = errno;
        break;
      }
    }
  }
  if (pass) {
    g_child = 0;
    sigaction(SIGHUP, &old_action, nullptr);
  }
  if (r.start_error != 0 || err != 0) return r;
  // A normal end keeps its own code; death by SIGHUP, signal 1, gives 129.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

}  // namespace

ChildResult RunChildProgram(const std::string& program, const std::vector<std::string>& args) {
  return run_child(program, args, false);
}

ChildResult RunChildPassingHangUp(const std::string& program, const std::vector<std::string>& args) {
  return run_child(program, args, true);
}

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminating zero, so the length comes from n.
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : p.substr(0, slash));
}

}  // namespace telmor
