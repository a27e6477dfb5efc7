#include "door/main_menu.h"

#include "host/user_settings.h"
#include "platform/console.h"
#include "platform/dates.h"
#include "platform/pick_menu.h"
#include "transfer/drivers.h"

namespace telmor {
namespace {

void set_color(const HostContext& host, size_t off) { console().SetColor(host.Config().byte(off)); }

// A pick menu on the prompt's line: with the cursor at column C (from 1),
// the first item starts at C + shift, so shift 1 puts its leading blank on
// the cursor.
uint16_t ask(const HostContext& host, int shift, std::initializer_list<std::string> items) {
  Console& c = console();
  PickMenu menu(host.Config().MenuScheme());
  menu.MenuInit(c.CursorColumn() + 1 + shift, c.CursorRow() + 1);
  for (const auto& it : items) menu.MenuAddItem(it);
  uint16_t answer = menu.MenuChoose();
  menu.MenuDone();
  return answer;
}

// A settings question: prompt, menu two columns on, and the line ends.
bool question(const HostContext& host, DoorState& s, const std::string& prompt,
              std::initializer_list<std::string> items, uint16_t& answer) {
  Console& c = console();
  set_color(host, cfg::kNormalColor);
  c.Write(prompt);
  answer = ask(host, 2, items);
  s.LastMenuAnswer = answer;
  if (answer == 0) return false;
  c.FlushTypeAhead();
  c.WriteLine();
  c.WriteLine();
  return true;
}

}  // namespace

void ConfigureSettings(HostContext& host, DoorState& s) {
  Console& c = console();
  c.FlushTypeAhead();
  c.ClearConsole();
  set_color(host, cfg::kHeadingColor);
  c.Write(s.ProgramName + " Configuration for ");
  set_color(host, cfg::kEmphasisColor);
  c.Write(s.caller_name);
  c.WriteLine();
  c.WriteLine();

  uint16_t a = 0;
  if (!question(host, s, host.Strings().GetSystemString(900), {"Xmodem", "Ymodem", "Zmodem"}, a))
    return;
  s.settings.TransferProtocol = a == 1 ? 'X' : a == 2 ? 'Y' : 'Z';
  if (!question(host, s, "Select Packet Type:", {"Parvo", "Text"}, a)) return;
  s.settings.PacketType = a == 1 ? 'Q' : 'T';
  if (!question(host, s, "New Files List?", {"Yes", "No"}, a)) return;
  s.settings.NewFilesList = a == 1 ? 1 : 0;
  if (!question(host, s, "Receive Messages FROM You?", {"Yes", "No"}, a)) return;
  s.settings.OwnMessages = a == 1 ? 1 : 0;

  set_color(host, cfg::kNormalColor);
  c.Write(host.Strings().GetSystemString(694));
  a = ask(host, 1, {"Yes", "No"});
  s.LastMenuAnswer = a;
  if (a == 0) return;
  s.settings.UpdatePointers = a == 1 ? 1 : 0;

  s.settings.LastSaveDay = TodayDayNumber();
  if (!SaveUserSettings(s)) {
    c.Write("Error Accessing " + s.ProgramName + ".USR!");
    c.WriteLine();
    s.LastMenuAnswer = 0;
  }
}

void RunMenuChoice(HostContext& host, DoorState& s, uint16_t choice) {
  switch (choice) {
    case 1:
      host.Log().LogLine("  ", "hh:mm:ss", "Configure");
      ConfigureSettings(host, s);
      break;
    case 2:
      host.Log().LogLine("  ", "hh:mm:ss", "Download");
      if (ExportPacket(host, s)) ArchiveAndSend(host, s);
      RemoveWorkDirectory(s);
      break;
    case 3:
      host.Log().LogLine("  ", "HH:mm:ss", "Upload");
      ReceiveAndImport(host, s);
      RemoveWorkDirectory(s);
      break;
    default:
      break;
  }
}

void MainMenu(HostContext& host, DoorState& s) {
  Console& c = console();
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
    c.Write(host.Strings().GetSystemString(30));
    s.LastMenuAnswer =
        ask(host, 1,
            {"Configure", host.Strings().GetSystemString(1376),
             host.Strings().GetSystemString(1391), host.Strings().GetSystemString(1387)});
    RunMenuChoice(host, s, s.LastMenuAnswer);
  } while (s.LastMenuAnswer != 4 && s.LastMenuAnswer != 0);
}

}  // namespace telmor
