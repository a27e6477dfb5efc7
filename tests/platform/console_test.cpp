/*
 * Drives the shared console returned by CurrentConsole() and compares what the caller receives,
 * what the screen model holds and which key codes come back. Most tests build a FakeConsole first,
 * which collects the output and supplies scripted keys and a clock that moves without real
 * waiting. The terminal tests instead put descriptors 0 and 1 on a pseudo-terminal, so that real
 * terminal modes, a hang-up and the end of a process can be observed. As the console is shared by
 * the tests, its channel and flags have to be set anew before each use.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/exit_path.h"
#include "support/fake_channel.h"

namespace telmor {
namespace {

using test::FakeConsole;

// One script for both kinds of caller, so their outputs can be compared call by call. MoveCursor
// takes the column first. The final WriteLine after the clear leaves the cursor at the start of
// the second row, index 1.
void draw_everything(Console& c) {
  c.SetColor(14);
  c.Write("Hello");
  c.SetAttribute(0x1F);
  c.MoveCursor(10, 5);
  c.Write("there\x1b[1m");
  c.ClearConsole();
  c.SetColor(20);
  c.WriteLine("blink");
}

TEST(ConsoleOutput, PlainCallersNeverGetAnEscapeByte) {
  FakeConsole con(false);
  Console& c = CurrentConsole();
  draw_everything(c);
  EXPECT_EQ(con.Written().find('\x1b'), std::string::npos);
  // Only the ESC byte is taken out of the text, so its tail "[1m" stays as ordinary characters.
  // Colours and the cursor move send nothing at all, and the clear becomes a form feed.
  EXPECT_EQ(con.Written(), "Hellothere[1m\f\rblink\r\n");  // CR: the left edge on every terminal
  // The model still follows: the cursor moved, the screen was cleared.
  EXPECT_EQ(c.CursorRow(), 1);
  EXPECT_EQ(c.CursorColumn(), 0);
  EXPECT_EQ(c.Screen().RowText(0).substr(0, 6), "blink ");
}

TEST(ConsoleOutput, AnsiCallersGetColoursCursorAndClear) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  draw_everything(c);
  // Colour sequences wait for the next text: SetAttribute(0x1F) is called before MoveCursor, yet
  // its bytes follow the cursor sequence. The clear does not flush a colour either. PC and ANSI
  // number the colours differently, so background 1 (blue) in 0x1F goes out as 44, and foreground
  // 15 as bold plus 37.
  EXPECT_EQ(con.Written(),
            "\x1b[0;1;33;40mHello"        // colour 14 on the black background
            "\x1b[5;10H"                   // column 10, row 5
            "\x1b[0;1;37;44mthere\x1b[1m"  // an ANSI caller gets text as it is
            "\x1b[2J\x1b[H"                // cleared in the attribute already sent
            "\x1b[0;5;31;44mblink\r\n");   // 20: blinking red (4), background kept
  // Colour 20 is 16 + 4: the 16 turns into the blink bit 0x80, the 4 is the foreground, and
  // background 0x10 remains from 0x1F, which gives 0x94.
  EXPECT_EQ(c.Attribute(), 0x94);
  EXPECT_EQ(c.Screen().At(0, 0).attr, 0x94);
  EXPECT_EQ(c.Screen().At(50, 10).attr, 0x1F);  // cleared in the attribute in force
}

TEST(ConsoleOutput, ColoursGoOutOnlyWhenTheyChange) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  c.SetAttribute(0x07);
  c.Write("a");
  c.SetColor(7);
  c.Write("b");
  // No text is written between these two calls, so colour 12 never reaches the caller and "c"
  // needs no new sequence.
  c.SetColor(12);
  c.SetColor(7);
  c.Write("c");
  EXPECT_EQ(con.Written(), "\x1b[0;37;40mabc");
}

TEST(ConsoleOutput, SetColorKeepsTheBackgroundAndDropsBlinkAgain) {
  FakeConsole con(false);
  Console& c = CurrentConsole();
  // Bits 0 to 3 of the colour become the foreground and bit 4 the blink bit. For 30 = 16 + 14 on
  // 0x17 that is 0x80 + 0x10 + 0x0E = 0x9E. Higher bits are ignored, so 255 on 0x00 gives 0x8F.
  struct Case {
    uint8_t before;
    int color;
    uint8_t after;
  } cases[] = {{0x17, 14, 0x1E}, {0x17, 30, 0x9E}, {0x9E, 7, 0x17}, {0x00, 255, 0x8F}};
  for (const auto& k : cases) {
    c.SetAttribute(k.before);
    c.SetColor(k.color);
    EXPECT_EQ(c.Attribute(), k.after) << k.color;
  }
}

TEST(ConsoleOutput, PutTextAtAndTheCursorShapeStayOffTheChannel) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  c.Write("abcdef");
  con.ClearWritten();
  // The row comes first here, unlike MoveCursor, and both numbers count from 1: column 3 is index
  // 2, so "cd" is replaced. The cursor stays behind "abcdef", at column 6.
  c.PutTextAt("XY", 1, 3);
  c.CursorOff();
  EXPECT_FALSE(c.Screen().CursorVisible());
  c.CursorOn();
  EXPECT_TRUE(c.Screen().CursorVisible());
  EXPECT_EQ(con.Written(), "");
  EXPECT_EQ(c.Screen().RowText(0).substr(0, 6), "abXYef");
  EXPECT_EQ(c.CursorColumn(), 6);
}

TEST(ConsoleOutput, Utf8ForALocalCallerOnly) {
  for (bool remote : {false, true}) {
    FakeConsole con(false, remote);
    Console& c = CurrentConsole();
    c.SetUtf8(true);
    c.Write("\xb0\xc4 ok");
    // The remote caller gets the CP437 bytes unchanged even though SetUtf8(true) was called.
    EXPECT_EQ(con.Written(), remote ? "\xb0\xc4 ok" : "\u2591\u2500 ok");
    EXPECT_EQ(c.Screen().At(0, 0).ch, 0xB0);  // the model keeps CP437
    con.Keys("\xc3\xbc" "a");
    // The two bytes C3 BC are one UTF-8 character, which a local caller's read turns into the
    // single CP437 code 0x81. For a remote caller each byte is a key of its own, so the first read
    // returns 0xC3.
    EXPECT_EQ(c.ReadKeyCode(), remote ? 0xC3 : 0x81);
  }
  FakeConsole con(false);
  CurrentConsole().Write("\xb0");  // a channel of its own is CP437 until told
  EXPECT_EQ(con.Written(), "\xb0");
}

// A line is held back until it is finished, so overwriting within it leaves only the final
// characters. Lines end in a bare LF here, not CR LF.
TEST(ConsoleOutput, TextOnlyWritesEachLineAsItFinallyReads) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  c.SetTextOnly(true);
  c.SetAnsi(true);  // a text-only run never gets colours, whatever the caller has
  EXPECT_FALSE(c.Ansi());
  c.ClearConsole();
  c.SetColor(14);
  c.Write("Scanning GENERAL   ");
  // Each backspace puts the next spinner character over the last one, starting with the third
  // blank after GENERAL. The closing "\b   2" then covers the spinner with a blank, which leaves
  // two old and three new blanks before the 2.
  for (char spin : {'|', '/', '-', '\\'}) c.Write(std::string("\b") + spin);
  c.Write("\b   2 Message(s) Exported");
  c.WriteLine();
  // The CR returns to column 0 and X replaces only the "a", so the line reads "Xbc".
  c.Write("abc\rX");
  c.ClearConsole();  // a line in progress ends before the new screen
  c.MoveCursor(5, 5);
  // ESC and BEL are dropped from the text, and the cursor move before it adds neither blank lines
  // nor indentation.
  c.WriteLine("\x1b[1mend\a");
  c.Write("last");
  EXPECT_EQ(con.Written(), "Scanning GENERAL     2 Message(s) Exported\nXbc\n[1mend\n");
  // Without this call "last" would stay in the held line and never reach the output, as no line
  // end follows it.
  c.FinishOutput();
  EXPECT_EQ(con.Written(), "Scanning GENERAL     2 Message(s) Exported\nXbc\n[1mend\nlast\n");
  EXPECT_EQ(c.Screen().RowText(5).substr(0, 4), "last");  // the model as always
}

// The colour reset depends only on ANSI, the line break only on whether the cursor has left column
// 0. With both, the reset goes first.
TEST(ConsoleOutput, TheLastOutputEndsTheLineAndResetsTheColours) {
  struct Case {
    bool ansi;
    std::string text;
    std::string tail;  // written by FinishOutput
  } cases[] = {
      {true, "menu", "\x1b[0m\r\n"},
      {true, "line\r\n", "\x1b[0m"},
      {false, "menu", "\r\n"},
      {false, "line\r\n", ""},
  };
  for (const auto& k : cases) {
    FakeConsole con(k.ansi);
    Console& c = CurrentConsole();
    c.SetColor(12);
    c.Write(k.text);
    // Drops the colour sequence and the text themselves, so that only the bytes of FinishOutput
    // are compared.
    con.ClearWritten();
    c.FinishOutput();
    EXPECT_EQ(con.Written(), k.tail) << k.text << (k.ansi ? " ansi" : " plain");
    EXPECT_EQ(c.CursorColumn(), 0);
  }
}

TEST(ConsoleInput, ArrowsEnterAndOrdinaryKeys) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  con.Keys("\x1b[C\x1bOD\x1b[A\x1b[Bq\r\nx");
  // An arrow is read as two codes, 0 and then its scan code, so KeyWaiting must stay true between
  // the halves. Both arrow forms, ESC [ and ESC O, give the same codes, and CR LF counts as one
  // Enter.
  int want[] = {0, kScanRight, 0, kScanLeft, 0, kScanUp, 0, kScanDown, 'q', kKeyEnter, 'x'};
  for (int k : want) {
    EXPECT_TRUE(c.KeyWaiting());
    EXPECT_EQ(c.ReadKeyCode(), k);
  }
  EXPECT_FALSE(c.KeyWaiting());
}

TEST(ConsoleInput, ALoneEscIsTakenAfterAQuarterSecond) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  con.Keys("\x1b");
  EXPECT_FALSE(c.KeyWaiting());  // it could still be the start of an arrow
  EXPECT_TRUE(c.WaitKey(5000));
  // The wait was allowed 5000 ms, so the upper limit shows that it ends when the quiet gap is over
  // and not at its own timeout.
  int64_t t = con.Clock().MonotonicMs();
  EXPECT_GE(t, 250);
  EXPECT_LT(t, 1000);
  EXPECT_EQ(c.ReadKeyCode(), kKeyEsc);
  EXPECT_FALSE(c.KeyWaiting());
}

// What follows an Esc decides its meaning only within the quarter second. At 100 ms "[C" still
// completes an arrow; at 600 ms the Esc has already been handed out at about 250, so '[' and 'C'
// are plain keys.
TEST(ConsoleInput, EscFollowedByKeys) {
  struct Case {
    int64_t second_at;
    std::string second;
    std::vector<int> keys;
  } cases[] = {
      {100, "y", {kKeyEsc, 'y'}},             // an Esc, then a key
      {100, "[C", {0, kScanRight}},           // a sequence in pieces
      {600, "[C", {kKeyEsc, '[', 'C'}},       // too late to belong together
  };
  for (const auto& k : cases) {
    FakeConsole con(true);
    Console& c = CurrentConsole();
    con.KeysAt(0, "\x1b");
    con.KeysAt(k.second_at, k.second);
    std::vector<int> got;
    while (got.size() < k.keys.size() && c.WaitKey(2000)) got.push_back(c.ReadKeyCode());
    EXPECT_EQ(got, k.keys) << k.second << " at " << k.second_at;
  }
}

TEST(ConsoleInput, WaitKeyTimesOutAndDoesNotSpin) {
  FakeConsole con(false);
  Console& c = CurrentConsole();
  EXPECT_FALSE(c.WaitKey(120000));
  EXPECT_GE(con.Clock().MonotonicMs(), 120000);
  EXPECT_LE(con.Clock().MonotonicMs(), 120000 + 10);
  // One wait is a handful of reads of the channel, not a busy loop.
  EXPECT_FALSE(c.WaitKey(0));
  EXPECT_FALSE(c.KeyWaiting());
  // The time is absolute on the fake clock, which already stands at about 120000. The key
  // therefore arrives some 10 seconds into the 20 second wait below.
  con.KeysAt(130000, "k");
  EXPECT_TRUE(c.WaitKey(20000));
  EXPECT_EQ(c.ReadKeyCode(), 'k');
}

TEST(ConsoleInput, FlushTypeAheadDiscardsWhatWasTyped) {
  FakeConsole con(true);
  Console& c = CurrentConsole();
  // The input ends in an unfinished Esc. If the flush left it pending, it would come out as a key
  // of its own before the "d" typed at 1000 ms.
  con.Keys("abc\x1b[C\x1b");
  c.FlushTypeAhead();
  EXPECT_FALSE(c.KeyWaiting());
  con.KeysAt(1000, "d");
  EXPECT_TRUE(c.WaitKey(5000));
  EXPECT_EQ(c.ReadKeyCode(), 'd');
}

// Both callers read Esc for ever once the input has ended, so a menu loop can back out. They
// differ in polling: locally a key always seems to be waiting, remotely none ever is, and
// CarrierLost tells the caller why.
TEST(ConsoleInput, EndOfInputIsEscLocallyAndCarrierLossRemotely) {
  {
    FakeConsole con(false);
    Console& c = CurrentConsole();
    con.Keys("a");
    con.EndInputAfterKeys();
    EXPECT_EQ(c.ReadKeyCode(), 'a');
    EXPECT_FALSE(c.CarrierLost());  // a local caller has no carrier to lose
    EXPECT_TRUE(c.KeyWaiting());
    EXPECT_TRUE(c.WaitKey(120000));
    EXPECT_EQ(c.ReadKeyCode(), kKeyEsc);
    EXPECT_EQ(c.ReadKeyCode(), kKeyEsc);
    EXPECT_TRUE(c.InputEnded());
    // The 120000 ms wait above must have returned at once, or the fake clock would have moved on.
    EXPECT_LT(con.Clock().MonotonicMs(), 1000);
  }
  {
    FakeConsole con(false, true);
    Console& c = CurrentConsole();
    con.Keys("\x1b");  // an Esc cut off by the hang-up is still an Esc
    con.EndInputAfterKeys();
    EXPECT_EQ(c.ReadKeyCode(), kKeyEsc);
    EXPECT_TRUE(c.CarrierLost());
    EXPECT_FALSE(c.KeyWaiting());
    EXPECT_FALSE(c.WaitKey(120000));
    EXPECT_EQ(c.ReadKeyCode(), kKeyEsc);  // never blocks on a closed line
    EXPECT_LT(con.Clock().MonotonicMs(), 1000);
  }
}

TEST(ConsoleInput, PauseSleepsOnTheClock) {
  FakeConsole con(false);
  CurrentConsole().Pause(300);
  EXPECT_EQ(con.Clock().SleptMs(), 300);
}

// Counts the reads a wait makes: waiting must block in the channel, never
// go round asking it again and again.
class CountingChannel : public ConsoleChannel {
 public:
  explicit CountingChannel(int* reads) : reads_(reads) {}
  void Write(const uint8_t*, size_t) override {}
  int Read(uint8_t*, size_t, int timeout_ms) override {
    ++*reads_;
    // SleepMs runs on the installed clock source, so under the FakeClock a two minute wait costs
    // no real time. Returning 0 afterwards stands for a read that brought no input.
    if (timeout_ms > 0) SleepMs(timeout_ms);
    return 0;
  }

 private:
  // Points at the test's own counter, which must outlive the channel; the count stays readable
  // although the console owns the channel.
  int* reads_;
};

TEST(ConsoleInput, AWaitBlocksInTheChannel) {
  FakeClock clock;
  SetClockSource(&clock);
  int reads = 0;
  CurrentConsole().Attach(std::make_unique<CountingChannel>(&reads));
  EXPECT_FALSE(CurrentConsole().WaitKey(120000));
  EXPECT_LE(reads, 3);
  EXPECT_EQ(clock.SleptMs(), 120000);
  // Detach the channel and the clock while reads and clock still exist, since the console and the
  // clock source outlive this test.
  CurrentConsole().Attach(nullptr);
  SetClockSource(nullptr);
}

// The standard channel on a real pseudo-terminal: standard input and output
// are moved onto its slave side for the test.
class StdioOnPty {
 public:
  // Attach(nullptr) puts the console back on the standard channel once 0 and 1 lead to the slave,
  // and the flags are cleared because earlier tests may have set them. If openpty fails nothing
  // has been moved, so the destructor has nothing to undo.
  StdioOnPty() {
    ok_ = ::openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0;
    if (!ok_) return;
    saved_in_ = ::dup(0);
    saved_out_ = ::dup(1);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    CurrentConsole().Attach(nullptr);
    CurrentConsole().SetAnsi(false);
    CurrentConsole().SetRemote(false);
    CurrentConsole().SetUtf8(false);
  }
  ~StdioOnPty() {
    if (!ok_) return;
    // Has to come before the descriptors are put back: the raw modes belong to the pseudo-terminal
    // that 0 and 1 still refer to.
    CurrentConsole().LeaveRaw();
    ::dup2(saved_in_, 0);
    ::dup2(saved_out_, 1);
    ::close(saved_in_);
    ::close(saved_out_);
    CurrentConsole().Attach(nullptr);
    CloseMaster();
    ::close(slave_);
  }
  bool ok() const { return ok_; }
  int slave() const { return slave_; }
  void Send(const std::string& s) { ASSERT_EQ(::write(master_, s.data(), s.size()), ssize_t(s.size())); }
  // A terminal read may return fewer bytes than asked for, so it goes on until n have come. It
  // blocks if fewer than n are ever written.
  std::string Receive(size_t n) {
    std::string got;
    while (got.size() < n) {
      char buf[256];
      ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    // Lets the destructor call this again after a test has already hung up, without closing a
    // reused descriptor number.
    master_ = -1;
  }

 private:
  bool ok_ = false;
  int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
};

termios modes(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return t;
}

// Compares the mode fields one by one; a memcmp of the whole struct would also take in any padding
// and the line speeds.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(ConsoleTerminal, RawModeIsEnteredAndRestored) {
  StdioOnPty pty;
  ASSERT_TRUE(pty.ok());
  termios before = modes(pty.slave());
  ASSERT_TRUE(before.c_lflag & ECHO);  // a fresh pseudo-terminal is cooked
  CurrentConsole().EnterRaw();
  termios raw = modes(pty.slave());
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  CurrentConsole().EnterRaw();  // twice: the modes to restore stay the cooked ones
  CurrentConsole().LeaveRaw();
  EXPECT_TRUE(same_modes(modes(pty.slave()), before));
  CurrentConsole().EnterRaw();
  RestoreConsoleTerminal();
  EXPECT_TRUE(same_modes(modes(pty.slave()), before));
  RestoreConsoleTerminal();  // not raw: nothing
  EXPECT_TRUE(same_modes(modes(pty.slave()), before));
}

TEST(ConsoleTerminal, KeysAndTextPassTheRawLine) {
  StdioOnPty pty;
  ASSERT_TRUE(pty.ok());
  CurrentConsole().EnterRaw();
  pty.Send("\x1b[Cq\x03\r");
  int want[] = {0, kScanRight, 'q', 3, kKeyEnter};  // ^C is a key, not a signal
  for (int k : want) {
    ASSERT_TRUE(CurrentConsole().WaitKey(5000));
    EXPECT_EQ(CurrentConsole().ReadKeyCode(), k);
  }
  CurrentConsole().Write("a\nb\r\n");
  // With output processing on, the lone LF would become CR LF and the first five bytes would read
  // "a\r\nb\r".
  EXPECT_EQ(pty.Receive(5), "a\nb\r\n");  // no LF expansion on the raw line
  pty.Send("\x1b");
  ASSERT_TRUE(CurrentConsole().WaitKey(5000));  // a lone Esc, after the quiet gap
  EXPECT_EQ(CurrentConsole().ReadKeyCode(), kKeyEsc);
}

TEST(ConsoleTerminal, AHangUpEndsTheInput) {
  for (bool remote : {false, true}) {
    StdioOnPty pty;
    ASSERT_TRUE(pty.ok());
    CurrentConsole().SetRemote(remote);
    CurrentConsole().EnterRaw();
    // With the master side gone, reads on the slave find the end of the input, as on a line that
    // was dropped.
    pty.CloseMaster();
    EXPECT_EQ(CurrentConsole().ReadKeyCode(), kKeyEsc);
    EXPECT_TRUE(CurrentConsole().InputEnded());
    EXPECT_EQ(CurrentConsole().CarrierLost(), remote);
    EXPECT_EQ(CurrentConsole().KeyWaiting(), !remote);
  }
}

enum class Exit { kExitPath, kExitCall, kSignal };

// _exit skips atexit handlers and static destructors, so the handler has to restore the modes
// itself first.
void on_term(int) {
  RestoreConsoleTerminal();
  _exit(0);
}

TEST(ConsoleTerminal, EveryExitPathGivesTheModesBack) {
  for (Exit how : {Exit::kExitPath, Exit::kExitCall, Exit::kSignal}) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Taken before the fork. The parent keeps both sides open, so the modes the child leaves
    // behind can still be read after it has ended.
    termios before = modes(slave);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must end inside this block; if it returned, a second process would go on running
    // the remaining tests. Its status tells what happened: 9 if raw mode was not entered, 8 if the
    // signal handler did not end the process, 0 if all went well.
    if (pid == 0) {
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      CurrentConsole().Attach(nullptr);
      CurrentConsole().EnterRaw();
      if (modes(0).c_lflag & ECHO) _exit(9);
      switch (how) {
        case Exit::kExitPath: ExitProgram(0);
        // Nothing here restores the modes explicitly, so that has to come from what std::exit
        // itself runs.
        case Exit::kExitCall: std::exit(0);
        case Exit::kSignal:
          std::signal(SIGTERM, on_term);
          std::raise(SIGTERM);
          _exit(8);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << int(how) << " " << status;
    EXPECT_TRUE(same_modes(modes(slave), before)) << int(how);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace telmor

