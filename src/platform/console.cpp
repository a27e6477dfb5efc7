#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/exit_path.h"
#include "platform/keys.h"
#include "platform/local_screen.h"

namespace telmor {
namespace {

// The modes the terminal had before raw mode, kept where a signal handler
// can reach them without locks or allocation.
termios g_saved_modes;
volatile sig_atomic_t g_have_saved = 0;
volatile sig_atomic_t g_raw = 0;
bool g_hooks_registered = false;

void restore_hook() { RestoreConsoleTerminal(); }

// Raw mode: bytes pass as they are in both directions. Echo and line
// editing off, ^C, ^Z and ^\ are ordinary keys (Ctrl-Break must not stop
// the door), ^S/^Q are not eaten as flow control, CR is not turned into LF
// and LF is not expanded on output.
void enter_raw_mode(int fd) {
  if (::isatty(fd) != 1) return;
  // The modes to give back are those found when raw mode begins (again
  // after each hand-over: the terminal may have been another one).
  if (!g_raw) {
    g_have_saved = 0;
    if (::tcgetattr(fd, &g_saved_modes) != 0) return;
    g_have_saved = 1;
  }
  termios raw = g_saved_modes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return;
  g_raw = 1;
  if (!g_hooks_registered) {
    g_hooks_registered = true;
    AddExitHook(restore_hook);
    std::atexit(restore_hook);
  }
}

// Standard input and output. A read waits in poll, so an idle door costs no
// CPU; end of file, EIO or a hang-up of the terminal ends the input for good.
class StdioChannel : public ConsoleChannel {
 public:
  ~StdioChannel() override { LeaveRaw(); }

  void Write(const uint8_t* data, size_t n) override {
    for (int stalls = 0; n > 0 && !gone_;) {
      ssize_t w = ::write(STDOUT_FILENO, data, n);
      if (w > 0) {
        data += w, n -= static_cast<size_t>(w);
        stalls = 0;
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && errno == EAGAIN && stalls < 30) {
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        ++stalls;
      } else {
        gone_ = true;  // EIO, EPIPE, or a line that took nothing for 30 s
      }
    }
  }

  int Read(uint8_t* buf, size_t n, int timeout_ms) override {
    if (gone_) return -1;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : end();
    if (r == 0) return 0;
    if (!(p.revents & POLLIN)) return end();  // POLLHUP or POLLERR alone
    ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return end();
  }

  void EnterRaw() override { enter_raw_mode(STDIN_FILENO); }
  void LeaveRaw() override { RestoreConsoleTerminal(); }
  bool IsTerminal() const override { return ::isatty(STDOUT_FILENO) == 1; }

 private:
  int end() {
    gone_ = true;
    return -1;
  }
  bool gone_ = false;
};

int clamp_ms(int64_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

}  // namespace

void RestoreConsoleTerminal() {
  if (g_raw && g_have_saved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
    g_raw = 0;
  }
}

struct Console::Impl {
  std::unique_ptr<ConsoleChannel> channel;
  bool ansi = false;
  bool remote = false;
  bool utf8 = false;
  ScreenModel screen;
  KeyDecoder keys;
  Utf8Decoder utf8_in;
  bool ended = false;
  bool lent = false;  // the terminal is a transfer's for now
  int wire_attr = -1;  // attribute last selected on the wire, -1 unknown
  int64_t last_input_ms = 0;
  bool text_only = false;
  std::string text_line;  // text only: the line so far, as it reads now
  size_t text_column = 0;

  bool translate() const { return utf8 && !remote; }

  void send(std::string_view bytes) {
    if (bytes.empty()) return;
    channel->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // Code page 437 text as the caller's channel takes it.
  std::string wire_text(std::string_view text) const {
    std::string wire;
    wire.reserve(text.size());
    for (char c : text) {
      uint8_t b = static_cast<uint8_t>(c);
      // A plain caller's terminal knows no escape sequences: an escape byte
      // in a text (a stored prompt with colour codes) is left out.
      if (b == 0x1B && !ansi) continue;
      if (translate() && b >= 0x7F) AppendUtf8(wire, Cp437ToUnicode(b));
      else wire += c;
    }
    return wire;
  }

  // Text only: the pending line goes out without its trailing blanks.
  void end_text_line() {
    while (!text_line.empty() && text_line.back() == ' ') text_line.pop_back();
    send(wire_text(text_line) + "\n");
    text_line.clear();
    text_column = 0;
  }

  // Text only: bytes edit the pending line as a terminal would show them.
  void take_text(std::string_view text) {
    for (char c : text) {
      switch (c) {
        case '\b':
          if (text_column > 0) --text_column;
          break;
        case '\r':
          text_column = 0;
          break;
        case '\n':
          end_text_line();
          break;
        case '\f':
          if (!text_line.empty()) end_text_line();
          text_column = 0;
          break;
        case '\a':
        case '\x1b':
          break;
        default:
          if (text_column < text_line.size()) text_line[text_column] = c;
          else text_line.push_back(c);
          ++text_column;
      }
    }
  }

  // Colours go out lazily, just before the text they colour.
  void send_attribute() {
    if (!ansi || wire_attr == screen.Attribute()) return;
    wire_attr = screen.Attribute();
    send(AnsiSgr(screen.Attribute()));
  }

  void take(const uint8_t* buf, int n) {
    last_input_ms = CurrentClock().MonotonicMs();
    for (int i = 0; i < n; ++i) {
      uint8_t b = buf[i];
      if (translate()) {
        if (!utf8_in.Feed(buf[i], b)) continue;
      }
      keys.Feed(b);
    }
  }

  void input_ended() {
    ended = true;
    keys.Timeout();
    utf8_in.Reset();
  }

  // One read of at most `timeout_ms`; settles a lone Esc whose quiet gap
  // has passed.
  void read_once(int timeout_ms) {
    if (ended) return;
    uint8_t buf[256];
    int n = channel->Read(buf, sizeof buf, timeout_ms);
    if (n > 0) take(buf, n);
    else if (n < 0) input_ended();
    if (keys.Pending() && CurrentClock().MonotonicMs() - last_input_ms >= kEscQuietMs) keys.Timeout();
  }

  // Whatever has arrived, without waiting.
  void drain() {
    // Bounded: a caller who types without pause cannot keep us here.
    for (int i = 0; i < 64 && !ended; ++i) {
      uint8_t buf[256];
      int n = channel->Read(buf, sizeof buf, 0);
      if (n > 0) {
        take(buf, n);
        continue;
      }
      if (n < 0) input_ended();
      break;
    }
    if (keys.Pending() && CurrentClock().MonotonicMs() - last_input_ms >= kEscQuietMs) keys.Timeout();
  }

  bool key_ready() const { return keys.HasKey() || (ended && !remote); }
};

Console::Console() : impl_(std::make_unique<Impl>()) { Attach(nullptr); }
Console::~Console() = default;

void Console::Attach(std::unique_ptr<ConsoleChannel> channel) {
  Impl& m = *impl_;
  bool standard = channel == nullptr;
  m.channel.reset();  // the old channel gives its terminal back first
  m.channel = standard ? std::make_unique<StdioChannel>() : std::move(channel);
  m.utf8 = standard && EnvironmentCharsetIsUtf8();
  m.screen.Reset();
  m.keys.Clear();
  m.utf8_in.Reset();
  m.ended = false;
  m.wire_attr = -1;
  m.last_input_ms = 0;
  m.text_only = false;
  m.text_line.clear();
  m.text_column = 0;
}

void Console::SetTextOnly(bool text_only) {
  impl_->text_only = text_only;
  if (text_only) impl_->ansi = false;
}
bool Console::TextOnly() const { return impl_->text_only; }

bool Console::StepDue(int64_t every_ms) {
  // A fast scan asks many times a millisecond: the calls between two reads
  // of the clock double while the reads fall in the same millisecond, up
  // to kMostCallsPerRead, and start again from one when they come more
  // than 2 ms apart.
  constexpr int kMostCallsPerRead = 32;
  if (step_shown_ && --calls_to_read_ > 0) return false;
  const int64_t now = CurrentClock().MonotonicMs();
  if (now == clock_read_ms_) calls_per_read_ = std::min(calls_per_read_ * 2, kMostCallsPerRead);
  else if (now - clock_read_ms_ > 2) calls_per_read_ = 1;
  clock_read_ms_ = now;
  calls_to_read_ = calls_per_read_;
  if (step_shown_ && now - last_step_ms_ < every_ms) return false;
  step_shown_ = true;
  last_step_ms_ = now;
  return true;
}

void Console::RestartSteps() {
  step_shown_ = false;
  calls_per_read_ = 1;
  calls_to_read_ = 0;
}
bool Console::OutputIsTerminal() const { return impl_->channel->IsTerminal(); }

void Console::SetAnsi(bool ansi) {
  impl_->ansi = ansi && !impl_->text_only;
  impl_->wire_attr = -1;
}
bool Console::Ansi() const { return impl_->ansi; }
void Console::SetRemote(bool remote) { impl_->remote = remote; }
bool Console::Remote() const { return impl_->remote; }
void Console::SetUtf8(bool utf8) { impl_->utf8 = utf8; }
bool Console::Utf8() const { return impl_->utf8; }

void Console::Write(std::string_view text) {
  Impl& m = *impl_;
  if (text.empty()) return;
  m.send_attribute();
  m.screen.Write(text);
  if (m.text_only) m.take_text(text);
  else m.send(m.wire_text(text));
  RefreshLocalScreen(m.screen, false);
}

void Console::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void Console::SetColor(int color) {
  uint8_t attr = impl_->screen.Attribute();
  uint8_t fg = static_cast<uint8_t>(color & 0x0F);
  uint8_t blink = (color & 0xFF) > 15 ? 0x80 : 0;
  impl_->screen.SetAttribute(static_cast<uint8_t>((attr & 0x70) | fg | blink));
}

void Console::SetAttribute(uint8_t attr) { impl_->screen.SetAttribute(attr); }
uint8_t Console::Attribute() const { return impl_->screen.Attribute(); }

void Console::ClearConsole() {
  Impl& m = *impl_;
  m.screen.Clear();
  if (m.text_only) {
    m.take_text("\f");
  } else if (m.ansi) {
    m.send_attribute();
    m.send("\x1b[2J\x1b[H");
  } else {
    // Terminals that take a form feed as a mere line feed (xterm, tmux)
    // would start the next screen mid-line without the carriage return.
    m.send("\f\r");
  }
  RefreshLocalScreen(m.screen, false);
}

void Console::MoveCursor(int column, int row) {
  Impl& m = *impl_;
  m.screen.SetCursor(column - 1, row - 1);
  if (m.ansi)
    m.send("\x1b[" + std::to_string(m.screen.CursorRow() + 1) + ";" +
           std::to_string(m.screen.CursorColumn() + 1) + "H");
}

int Console::CursorColumn() const { return impl_->screen.CursorColumn(); }
int Console::CursorRow() const { return impl_->screen.CursorRow(); }

void Console::PutTextAt(std::string_view text, int row, int column) {
  impl_->screen.PutText(column - 1, row - 1, text);
  RefreshLocalScreen(impl_->screen, false);
}

// The cursor shape is the local screen's; the caller's channel may be
// carrying a transfer while it is off.
void Console::CursorOff() { impl_->screen.SetCursorVisible(false); }
void Console::CursorOn() { impl_->screen.SetCursorVisible(true); }

void Console::FinishOutput() {
  Impl& m = *impl_;
  if (m.text_only) {
    if (!m.text_line.empty()) m.end_text_line();
    return;
  }
  if (m.ansi) {
    m.send("\x1b[0m");
    m.wire_attr = -1;
  }
  if (m.screen.CursorColumn() != 0) {
    m.screen.Write("\r\n");
    m.send("\r\n");
  }
}

bool Console::KeyWaiting() {
  Impl& m = *impl_;
  if (!m.keys.HasKey()) m.drain();
  return m.key_ready();
}

bool Console::WaitKey(int timeout_ms) {
  Impl& m = *impl_;
  const int64_t start = CurrentClock().MonotonicMs();
  const int64_t deadline = timeout_ms < 0 ? -1 : start + timeout_ms;
  RefreshLocalScreen(m.screen, true);  // idle from here: paint what is pending
  for (;;) {
    if (!m.keys.HasKey()) m.drain();
    if (m.key_ready()) return true;
    if (m.ended) return false;  // a remote caller whose line has gone
    int64_t now = CurrentClock().MonotonicMs();
    int64_t wait = -1;
    if (deadline >= 0) {
      if (now >= deadline) return false;
      wait = deadline - now;
    }
    if (m.keys.Pending()) {
      int64_t gap = m.last_input_ms + kEscQuietMs - now;
      if (gap <= 0) {
        m.keys.Timeout();
        continue;
      }
      if (wait < 0 || gap < wait) wait = gap;
    }
    m.read_once(wait < 0 ? -1 : clamp_ms(wait));
  }
}

int Console::ReadKeyCode() {
  Impl& m = *impl_;
  for (;;) {
    if (m.keys.HasKey()) return m.keys.PopKey();
    if (m.ended) return kKeyEsc;
    WaitKey(-1);
  }
}

void Console::FlushTypeAhead() {
  Impl& m = *impl_;
  m.drain();
  m.keys.Clear();
  m.utf8_in.Reset();
}

void Console::Pause(int ms) {
  RefreshLocalScreen(impl_->screen, true);
  if (ms > 0) SleepMs(ms);
}

bool Console::InputEnded() const { return impl_->ended; }

bool Console::CarrierLost() {
  Impl& m = *impl_;
  if (!m.remote) return false;
  if (!m.ended) m.drain();
  return m.ended;
}

void Console::EnterRaw() {
  if (!impl_->lent) impl_->channel->EnterRaw();
}
void Console::LeaveRaw() {
  if (!impl_->lent) impl_->channel->LeaveRaw();
}
void Console::LendTerminal() { impl_->lent = true; }
void Console::TakeTerminalBack() { impl_->lent = false; }

ScreenModel& Console::Screen() { return impl_->screen; }
const ScreenModel& Console::Screen() const { return impl_->screen; }

Console& CurrentConsole() {
  static Console instance;
  return instance;
}

}  // namespace telmor
