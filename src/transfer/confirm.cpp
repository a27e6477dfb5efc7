/*
 * Names the packet and reply archives, and asks a remote caller whether to transfer and whether to
 * hang up afterwards. A false result covers both a declined and a failed transfer;
 * s.LastMenuAnswer tells them apart.
 */
#include "host/string_numbers.h"
#include "platform/console.h"
#include "platform/pick_menu.h"
#include "transfer/packet_transfer.h"

namespace telmor {
namespace {

// The answers of the question before a transfer: whether to hang up after it.
enum ConfirmAnswer : uint16_t {
  kTransferAndStay = 1,    // "No"
  kTransferAndHangUp = 2,  // "Yes"
  kDeclineTransfer = 3,    // "Quit"
};

}  // namespace

// The counter has no leading zeros: 7 puts a plain "7" after BbsId. Types other than 'Q' get
// ".ZIP".
std::string PacketArchiveName(const DoorState& s) {
  return s.config.BbsId + std::to_string(s.settings.PacketCounter) +
         (s.settings.PacketType == 'Q' ? ".QWK" : ".ZIP");
}

std::string ReplyArchiveName(const DoorState& s) { return s.config.BbsId + ".REP"; }

bool ConfirmAndTransfer(HostContext& host, DoorState& s, char direction, PacketSend* send,
                        ReplyReceive* receive) {
  // A local caller has no line to send over, so this succeeds unasked and leaves s.LastMenuAnswer
  // as it was.
  if (!host.Config().RemoteCaller()) return true;
  Console& c = CurrentConsole();
  const bool receiving = direction == 'R';
  c.FlushTypeAhead();
  c.WriteLine();
  c.Write(host.Strings().GetSystemString(receiving ? sys_string::kStartUpload
                                                   : sys_string::kStartDownload));
  PickMenu menu(host.Config().MenuScheme());
  menu.MenuInit(c.CursorColumn() + 2, c.CursorRow() + 1);
  // The order of the items must match ConfirmAnswer, whose numbers the choice is compared with.
  menu.MenuAddItem("No");
  menu.MenuAddItem("Yes");
  menu.MenuAddItem("Quit");
  s.LastMenuAnswer = menu.MenuChoose();
  menu.MenuDone();
  bool result = false;
  if (s.LastMenuAnswer == kTransferAndStay) {
    result = TransferPacket(host, s, direction, send, receive);
  } else if (s.LastMenuAnswer == kTransferAndHangUp) {
    result = TransferPacket(host, s, direction, send, receive);
    // The countdown follows a failed transfer too; result still carries the failure to the caller.
    HangUpCountdown(host, s);
  } else {  // kDeclineTransfer or kMenuNoAnswer
    c.WriteLine();
    c.WriteLine();
    c.Write(host.Strings().GetSystemString(receiving ? sys_string::kUploadDeclined
                                                     : sys_string::kDownloadDeclined));
    c.WriteLine();
  }
  c.WriteLine();
  return result;
}

}  // namespace telmor
