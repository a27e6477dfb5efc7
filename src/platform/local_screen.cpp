/*
 * Paints the whole screen model to a terminal or a file, with everything it remembers between
 * calls in g_local. The first refresh opens the target; later ones compare the model's revision
 * and the time of the last paint to decide whether to paint. Closing resets that state, so the
 * following refresh starts over.
 */
#include "platform/local_screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"

namespace telmor {
namespace {

constexpr int64_t kPaintGapMs = 100;

struct LocalScreen {
  bool looked = false;
  int fd = -1;
  bool tty = false;
  bool utf8 = false;
  uint64_t painted_revision = 0;
  bool painted_once = false;
  int64_t painted_ms = 0;
};

LocalScreen g_local;

void open_local() {
  // Set before anything can fail, so an unset or unusable name is not tried again at every
  // refresh.
  g_local.looked = true;
  const char* name = std::getenv("TELMOR_LOCAL_SCREEN");
  if (!name || !*name) return;
  // Non-blocking: a sysop's terminal that stops reading must not stop the
  // door; a paint it cannot take is dropped and the next one redraws all.
  g_local.fd = ::open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
  if (g_local.fd < 0) return;
  g_local.tty = ::isatty(g_local.fd) == 1;
  g_local.utf8 = EnvironmentCharsetIsUtf8();
}

void paint(const ScreenModel& screen) {
  std::string text = RenderAnsi(screen, g_local.utf8);
  if (!g_local.tty) {
    // The file is emptied first, or a shorter picture would leave the tail of the longer one
    // before it.
    if (::ftruncate(g_local.fd, 0) != 0) return;
    off_t at = 0;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::pwrite(g_local.fd, p, left, at);
      if (n <= 0) return;
      p += n, left -= static_cast<size_t>(n), at += n;
    }
    return;
  }
  const char* p = text.data();
  size_t left = text.size();
  // Partial writes go on where they stopped and EINTR is retried, but a full terminal (EAGAIN)
  // ends the paint; the 64 tries bound the loop.
  for (int tries = 0; left > 0 && tries < 64; ++tries) {
    ssize_t n = ::write(g_local.fd, p, left);
    if (n > 0) p += n, left -= static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR) return;
  }
}

}  // namespace

void RefreshLocalScreen(const ScreenModel& screen, bool force) {
  if (!g_local.looked) open_local();
  if (g_local.fd < 0) return;
  // Even a forced refresh paints nothing while the revision is unchanged.
  if (g_local.painted_once && screen.Revision() == g_local.painted_revision) return;
  int64_t now = CurrentClock().MonotonicMs();
  // With the last paint at 1000 ms, an unforced change at 1060 is held back and one at 1100 is
  // painted.
  if (!force && g_local.painted_once && now - g_local.painted_ms < kPaintGapMs) return;
  paint(screen);
  g_local.painted_once = true;
  g_local.painted_revision = screen.Revision();
  g_local.painted_ms = now;
}

void CloseLocalScreen() {
  if (g_local.fd >= 0) ::close(g_local.fd);
  g_local = LocalScreen{};
}

}  // namespace telmor
