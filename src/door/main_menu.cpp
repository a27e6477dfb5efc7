#include "door/main_menu.h"

#include "host/string_numbers.h"
#include "host/user_settings.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dates.h"
#include "platform/pick_menu.h"
#include "transfer/drivers.h"

namespace telmor {
namespace {

// The answers of the Configure questions, in the order of their items.
enum ProtocolAnswer : uint16_t { kXmodemAnswer = 1, kYmodemAnswer = 2, kZmodemAnswer = 3 };
enum PacketTypeAnswer : uint16_t { kQwkAnswer = 1, kTextAnswer = 2 };
enum YesNoAnswer : uint16_t { kYesAnswer = 1, kNoAnswer = 2 };

constexpr int kSavedNoticeMs = 1500;

void set_color(const HostContext& host, size_t off) { CurrentConsole().SetColor(host.Config().Byte(off)); }

// A pick menu on the prompt's line: with the cursor at column C (from 1),
// the first item starts at C + shift, so shift 1 puts its leading blank on
// the cursor. The choice starts on `current` (0: the first item).
uint16_t ask(const HostContext& host, int shift, std::initializer_list<std::string> items,
             uint16_t current = 0) {
  Console& c = CurrentConsole();
  PickMenu menu(host.Config().MenuScheme());
  menu.MenuInit(c.CursorColumn() + 1 + shift, c.CursorRow() + 1);
  for (const auto& it : items) menu.MenuAddItem(it);
  if (current != 0) menu.MenuSetChoice(current);
  uint16_t answer = menu.MenuChoose();
  menu.MenuDone();
  return answer;
}

// A settings question: prompt, menu two columns on starting on the
// caller's current setting, and the line ends.
bool question(const HostContext& host, DoorState& s, const std::string& prompt,
              std::initializer_list<std::string> items, uint16_t current, uint16_t& answer) {
  Console& c = CurrentConsole();
  set_color(host, cfg::kNormalColor);
  c.Write(prompt);
  answer = ask(host, 2, items, current);
  s.LastMenuAnswer = answer;
  if (answer == kMenuNoAnswer) return false;
  c.FlushTypeAhead();
  c.WriteLine();
  c.WriteLine();
  return true;
}

uint16_t yes_no(bool yes) { return yes ? kYesAnswer : kNoAnswer; }

// What a Download or an Upload wrote (the archive and its size, the counts,
// "No .REP File found!", a failure) stays on the caller's screen until he
// presses a key, or the pick menu's two minutes pass, or his line drops;
// only then does the main menu clear the screen. Keys that came while it
// ran (left over from his transfer program) do not count. Nothing waits in
// an unattended run, which ends after its one choice, nor after a question
// that got no answer, which ends the run.
void hold_outcome(HostContext& host, const DoorState& s) {
  if (s.unattended || s.LastMenuAnswer == kMenuNoAnswer) return;
  Console& c = CurrentConsole();
  c.FlushTypeAhead();
  c.WriteLine();
  set_color(host, cfg::kNormalColor);
  c.Write("Press a key to go on.");
  if (!WaitKeyUntil(CurrentClock().MonotonicMs() + int64_t{kMenuSeconds} * 1000)) return;
  if (c.ReadKeyCode() == 0 && c.KeyWaiting()) c.ReadKeyCode();  // an extended key's second code
}

}  // namespace

void ConfigureSettings(HostContext& host, DoorState& s) {
  Console& c = CurrentConsole();
  c.FlushTypeAhead();
  c.ClearConsole();
  set_color(host, cfg::kHeadingColor);
  c.Write(s.ProgramName + " Configuration for ");
  set_color(host, cfg::kEmphasisColor);
  c.Write(s.caller_name);
  c.WriteLine();
  c.WriteLine();

  // Each question starts on what the caller has now, so Enter keeps it.
  UserSettings& u = s.settings;
  uint16_t a = 0;
  const uint16_t protocol = u.TransferProtocol == 'Y'   ? kYmodemAnswer
                            : u.TransferProtocol == 'Z' ? kZmodemAnswer
                                                        : kXmodemAnswer;
  if (!question(host, s, host.Strings().GetSystemString(sys_string::kProtocolPrompt),
                {"Xmodem", "Ymodem", "Zmodem"}, protocol, a))
    return;
  u.TransferProtocol = a == kXmodemAnswer ? 'X' : a == kYmodemAnswer ? 'Y' : 'Z';
  if (!question(host, s, "Select Packet Type:", {"QWK", "Text"},
                u.PacketType == 'Q' ? kQwkAnswer : kTextAnswer, a))
    return;
  u.PacketType = a == kQwkAnswer ? 'Q' : 'T';
  // Whole subjects and the reader's own area list; a reader that shows the
  // kludge lines badly is better off without them. The text packet has none.
  if (u.PacketType == 'Q') {
    if (!question(host, s, "Use QWKE Extensions?", {"Yes", "No"}, yes_no(u.QwkExtensionsOff == 0), a))
      return;
    u.QwkExtensionsOff = a == kYesAnswer ? 0 : 1;
  }
  if (!question(host, s, "New Files List?", {"Yes", "No"}, yes_no(u.NewFilesList != 0), a)) return;
  u.NewFilesList = a == kYesAnswer ? 1 : 0;
  if (!question(host, s, "Receive Messages FROM You?", {"Yes", "No"}, yes_no(u.OwnMessages != 0), a))
    return;
  u.OwnMessages = a == kYesAnswer ? 1 : 0;

  set_color(host, cfg::kNormalColor);
  c.Write(host.Strings().GetSystemString(sys_string::kUpdatePointers));
  a = ask(host, 1, {"Yes", "No"}, yes_no(u.UpdatePointers == 1));
  s.LastMenuAnswer = a;
  if (a == kMenuNoAnswer) return;
  u.UpdatePointers = a == kYesAnswer ? 1 : 0;

  u.LastSaveDay = TodayDayNumber();
  c.WriteLine();
  c.WriteLine();
  if (!SaveUserSettings(s)) {
    c.Write("Error Accessing " + s.ProgramName + ".USR!");
    c.WriteLine();
    s.LastMenuAnswer = kMenuNoAnswer;
    return;
  }
  // The main menu clears the screen next: the line stays up a moment.
  set_color(host, cfg::kEmphasisColor);
  c.Write("Your settings have been saved.");
  c.WriteLine();
  c.Pause(kSavedNoticeMs);
}

Status RunMenuChoice(HostContext& host, DoorState& s, uint16_t choice) {
  switch (choice) {
    case kMainConfigure:
      host.Log().LogLine("  ", "hh:mm:ss", "Configure");
      ConfigureSettings(host, s);
      break;
    case kMainDownload: {
      host.Log().LogLine("  ", "hh:mm:ss", "Download");
      // A failed transfer of the host's files ends the run where it
      // happened; the exit path removes the work directory.
      TELMOR_ASSIGN(const bool made, ExportPacket(host, s));
      if (made) TELMOR_TRY(ArchiveAndSend(host, s));
      RemoveWorkDirectory(s);
      hold_outcome(host, s);
      break;
    }
    case kMainUpload:
      host.Log().LogLine("  ", "HH:mm:ss", "Upload");
      TELMOR_TRY(ReceiveAndImport(host, s));
      RemoveWorkDirectory(s);
      hold_outcome(host, s);
      break;
    default:
      break;
  }
  return {};
}

Status MainMenu(HostContext& host, DoorState& s) {
  Console& c = CurrentConsole();
  do {
    c.FlushTypeAhead();
    c.ClearConsole();
    set_color(host, cfg::kHeadingColor);
    c.Write("Welcome to ");
    set_color(host, cfg::kEmphasisColor);
    c.Write(s.ProgramName);
    set_color(host, cfg::kHeadingColor);
    c.Write(" - the Offline Mail Door for Searchlight");
    c.WriteLine();
    c.WriteLine();
    set_color(host, cfg::kNormalColor);
    c.Write(host.Strings().GetSystemString(sys_string::kMenuPrompt));
    s.LastMenuAnswer = ask(host, 1,
                           {"Configure", host.Strings().GetSystemString(sys_string::kDownloadItem),
                            host.Strings().GetSystemString(sys_string::kUploadItem),
                            host.Strings().GetSystemString(sys_string::kQuitItem)});
    TELMOR_TRY(RunMenuChoice(host, s, s.LastMenuAnswer));
  } while (s.LastMenuAnswer != kMainQuit && s.LastMenuAnswer != kMenuNoAnswer);
  return {};
}

}  // namespace telmor
