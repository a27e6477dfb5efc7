/*
 * Turns a hang-up into a flag that, once set, is never cleared, and lets the fatal signals end the
 * process after the terminal is restored.
 */
#include "platform/signals.h"

#include <signal.h>

#include <csignal>

#include "platform/console.h"

namespace telmor {
namespace {

volatile sig_atomic_t g_hangup = 0;

void on_hangup(int) { g_hangup = 1; }

void on_fatal(int sig) {
  RestoreConsoleTerminal();
  // The raised signal stays blocked until this handler returns, then the default action ends the
  // process.
  signal(sig, SIG_DFL);
  raise(sig);
}

void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a wait in poll returns and looks at the line
  sigaction(sig, &sa, nullptr);
}

bool g_watching = false;

}  // namespace

void WatchHangUp() {
  if (g_watching) return;
  g_watching = true;
  install(SIGHUP, on_hangup);
  signal(SIGPIPE, SIG_IGN);
}

void InstallSignalHandlers() {
  WatchHangUp();
  install(SIGTERM, on_fatal);
  install(SIGINT, on_fatal);
  install(SIGQUIT, on_fatal);
}

bool HangUpSignalled() { return g_hangup != 0; }

}  // namespace telmor
