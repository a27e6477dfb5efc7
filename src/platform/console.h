// The caller's console: text output with colour and cursor placement on the
// caller's channel (standard input and output), the keyboard, and the 80x25
// screen model that every write keeps up to date.
//
// ANSI callers get SGR colours, cursor placement and clear-screen sequences;
// plain callers get text only (clear screen is a form feed and a carriage
// return) and never an escape byte. The cursor position is the model's, never asked of the
// terminal. Bytes are code page 437; a local caller on a UTF-8 terminal sees
// them translated (TELMOR_CHARSET=cp437 or utf8 overrides).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace telmor {

// Key codes of ReadKeyCode: a character 1..255, or 0 followed by the scan
// code of an extended key.
constexpr int kKeyEsc = 27;
constexpr int kKeyEnter = 13;
constexpr int kKeyBackspace = 8;
constexpr int kScanUp = 0x48;
constexpr int kScanDown = 0x50;
constexpr int kScanLeft = 0x4B;
constexpr int kScanRight = 0x4D;

// The byte channel under the console. The default one is standard input and
// output; tests attach a fake.
class ConsoleChannel {
 public:
  virtual ~ConsoleChannel() = default;
  virtual void Write(const uint8_t* data, size_t n) = 0;
  // Waits up to timeout_ms (negative: no limit) for input. Returns the bytes
  // read, 0 on time-out, -1 once input has ended or the line hung up.
  virtual int Read(uint8_t* buf, size_t n, int timeout_ms) = 0;
  // Raw mode on a terminal (no echo, no line editing, no signals, software
  // flow control off); restored by LeaveRaw and on every exit path.
  virtual void EnterRaw() {}
  virtual void LeaveRaw() {}
  // The output goes to a terminal (not to a file or a pipe).
  virtual bool IsTerminal() const { return false; }
};

class Console {
 public:
  Console();
  ~Console();

  // Set-up. Remote: end of input means carrier loss; local: it reads as Esc.
  // Attaching starts afresh: a blank screen model, no keys, input open; the
  // channel replaced gives its terminal modes back.
  void Attach(std::unique_ptr<ConsoleChannel> channel);  // nullptr: stdin/stdout
  void SetAnsi(bool ansi);
  bool Ansi() const;
  void SetRemote(bool remote);
  bool Remote() const;
  // UTF-8 on the wire for a local caller (never for a remote one). Taken
  // from the environment when the standard channel is attached; false for
  // any other channel until set.
  void SetUtf8(bool utf8);
  bool Utf8() const;

  // Output for a reader that is no terminal (an unattended run into a file
  // or a pipe): plain text, never an escape byte, and each line as it reads
  // in the end: backspaces and carriage returns take effect before the line
  // goes out (a spinner leaves nothing behind), trailing blanks are dropped,
  // a line ends with LF and a clear screen writes nothing. The screen model
  // is kept as always.
  void SetTextOnly(bool text_only);
  bool TextOnly() const;
  bool OutputIsTerminal() const;

  // Output (code page 437 bytes). CR LF ends a line.
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  void SetColor(int color);       // foreground 0..15, above 15 blinks (mod 16)
  void SetAttribute(uint8_t attr);  // foreground + 16 * background
  uint8_t Attribute() const;
  void ClearConsole();
  void MoveCursor(int column, int row);  // from 1; plain callers: the model only
  int CursorColumn() const;              // from 0
  int CursorRow() const;                 // from 0
  void PutTextAt(std::string_view text, int row, int column);  // model only
  void CursorOff();
  void CursorOn();
  // Progress steps (a spinner): true when a step may be shown now, at most
  // one every `every_ms`, on the caller's line and on a local console
  // alike; the first after RestartSteps always may. Steps that come
  // quicker than the clock moves read it only every few calls.
  bool StepDue(int64_t every_ms);
  void RestartSteps();

  // The last output of a run: colours back to the terminal's own and the
  // line ended, so what the shell writes next starts on a fresh line.
  void FinishOutput();

  // Input.
  // Neither blocks past its time-out. After the end of input a local
  // caller always has a key waiting (Esc); a remote caller never has.
  bool KeyWaiting();                 // does not block
  bool WaitKey(int timeout_ms);      // true when a key is waiting; < 0: no limit
  // Blocks until a key comes. Once input has ended it returns Esc at once,
  // for a remote caller too (whose CarrierLost is then true), so no caller
  // waits on a closed line.
  int ReadKeyCode();
  void FlushTypeAhead();
  void Pause(int ms);
  bool InputEnded() const;           // end of input or hang-up seen
  bool CarrierLost();                // remote caller whose line has ended

  // Terminal hand-over around child programs and transfers.
  void EnterRaw();
  void LeaveRaw();
  // A transfer borrows the caller's terminal: while it is lent, EnterRaw
  // and LeaveRaw leave the modes alone. The transfer's line puts on its own
  // and, when it closes, gives back the ones it found (the console's raw
  // modes) in one step, so the caller's line never passes through cooked
  // mode, echo or signals between the transfer and the menus.
  void LendTerminal();
  void TakeTerminalBack();

  ScreenModel& Screen();
  const ScreenModel& Screen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool step_shown_ = false;  // a step is out since the last RestartSteps
  int64_t last_step_ms_ = 0;
  int64_t clock_read_ms_ = 0;  // when StepDue last read the clock
  int calls_per_read_ = 1;     // StepDue's calls between two reads of it
  int calls_to_read_ = 0;      // calls left before the next read
};

// The door's one console.
Console& CurrentConsole();

// Puts the terminal of standard input back in the modes it had when raw
// mode was entered; does nothing when it is not in raw mode. Safe to
// call from a signal handler (one tcsetattr and a flag). The exit path
// calls it; EnterRaw registers it there too.
void RestoreConsoleTerminal();

}  // namespace telmor
