/*
 * Drains a fixed table of hooks from its end, then closes the files, so hooks still find them
 * open.
 */
#include "platform/exit_path.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dos_file.h"

namespace telmor {
namespace {

constexpr int kMaxHooks = 16;
ExitHook g_hooks[kMaxHooks];
int g_hook_count = 0;

}  // namespace

void AddExitHook(ExitHook hook) {
  for (int i = 0; i < g_hook_count; ++i)
    if (g_hooks[i] == hook) return;
  if (g_hook_count < kMaxHooks) g_hooks[g_hook_count++] = hook;
}

void RunExitPath() {
  while (g_hook_count > 0) {
    // The count drops before the call, so a hook that itself runs the exit path goes on with the
    // hooks below it instead of calling itself again.
    ExitHook h = g_hooks[--g_hook_count];
    h();
  }
  DosFile::CloseAll();
  std::fflush(stdout);
}

void ExitProgram(int code) {
  RunExitPath();
  std::exit(code);
}

}  // namespace telmor
