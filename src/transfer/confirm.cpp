#include "platform/console.h"
#include "platform/pick_menu.h"
#include "transfer/packet_transfer.h"

namespace telmor {

std::string PacketArchiveName(const DoorState& s) {
  return s.config.BbsId + std::to_string(s.settings.PacketCounter) +
         (s.settings.PacketType == 'Q' ? ".QWK" : ".ZIP");
}

std::string ReplyArchiveName(const DoorState& s) { return s.config.BbsId + ".REP"; }

bool ConfirmAndTransfer(HostContext& host, DoorState& s, char direction) {
  if (!host.Config().RemoteCaller()) return true;
  Console& c = console();
  const bool receiving = direction == 'R';
  c.FlushTypeAhead();
  c.WriteLine();
  c.Write(host.Strings().GetSystemString(receiving ? 909 : 919));
  PickMenu menu(host.Config().MenuScheme());
  menu.MenuInit(c.CursorColumn() + 2, c.CursorRow() + 1);
  menu.MenuAddItem("No");
  menu.MenuAddItem("Yes");
  menu.MenuAddItem("Quit");
  s.LastMenuAnswer = menu.MenuChoose();
  menu.MenuDone();
  bool result = false;
  if (s.LastMenuAnswer == 1) {
    result = TransferPacket(host, s, direction);
  } else if (s.LastMenuAnswer == 2) {
    result = TransferPacket(host, s, direction);
    HangUpCountdown(host, s);
  } else {
    c.WriteLine();
    c.WriteLine();
    c.Write(host.Strings().GetSystemString(receiving ? 910 : 920));
    c.WriteLine();
  }
  c.WriteLine();
  return result;
}

}  // namespace telmor
