// The transfer of a packet over the caller's line, and the hang-up.
#include <string>

#include "host/string_numbers.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/pick_menu.h"
#include "platform/serial/serial_service.h"
#include "transfer/packet_transfer.h"
#include "transfer/transfer_status.h"

namespace telmor {

// The caller's port: the COM number of the node's port-table entry.
int CallerComPort(const SystemConfig& c) {
  int index = c.ComPortIndex();
  if (index < 1 || index > 8) index = 1;
  int kind = c.Byte(cfg::kComPortTable + cfg::kComPortEntrySize * static_cast<size_t>(index - 1) + 4);
  return kind >= 1 && kind <= 8 ? kind : 1;
}

namespace {

uint32_t line_cps(const SystemConfig& c) {
  switch (c.SpeedCode()) {
    case 2: return 30;
    case 4: return 120;
    case 5: return 240;
    default: return 960;
  }
}

const char* protocol_word(char letter) {
  return letter == 'X' ? "Xmodem" : letter == 'Y' ? "Ymodem" : "Zmodem";
}

// Esc on the local keyboard stops the transfer; so does a line that has
// lost its carrier (the service watches that itself).
bool transfer_abort_check() {
  Console& c = CurrentConsole();
  if (c.Remote()) return false;  // the keys arrive on the very line that carries the transfer
  if (!c.KeyWaiting()) return false;
  int k = c.ReadKeyCode();
  if (k == 0 && c.KeyWaiting()) c.ReadKeyCode();
  return k == kKeyEsc;
}

}  // namespace

bool TransferPacket(HostContext& host, DoorState& s, char direction, PacketSend* send,
                    ReplyReceive* receive) {
  Console& c = CurrentConsole();
  const bool receiving = direction == 'R';
  // The settings dialog stores X, Y or Z; any other letter in TELMOR.USR
  // gets ZMODEM, and every text names the protocol that runs.
  const char letter = s.settings.TransferProtocol == 'X' || s.settings.TransferProtocol == 'Y'
                          ? s.settings.TransferProtocol
                          : 'Z';
  c.ClearConsole();
  c.Write(std::string("Begin Your ") + letter + "modem Transfer Now...");
  c.WriteLine();

  // The line takes the caller's terminal straight from the console's raw
  // modes and gives them straight back.
  c.LendTerminal();
  host.SwapBbsVectors();
  std::string error;
  auto line = serial::OpenSerialLine(CallerComPort(host.Config()), &error);
  bool result = false;
  bool refused = false;  // his receiver asked to resume a file this packet is not
  std::string file_name;  // the file sent or received
  if (!line) {
    // The caller may never see this line (it is his line that failed): the
    // local screen and the log tell the sysop, the log with the reason.
    const std::string failed = "Failed to Init the Com Port - " + std::to_string(serial::kStatusPortError);
    c.WriteLine();
    c.Write(failed);
    c.WriteLine();
    host.Log().LogLine("! ", "hh:mm:ss", failed + " (" + error + ")");
  } else {
    const serial::Protocol proto = letter == 'X'   ? serial::Protocol::kXmodem
                                   : letter == 'Y' ? serial::Protocol::kYmodem
                                                   : serial::Protocol::kZmodem;
    if (host.Config().HardwareFlow()) line->UseHardwareFlow();
    serial::SerialService service(*line);
    serial::ProtocolSettings settings;
    settings.cps = line_cps(host.Config());
    if (proto != serial::Protocol::kZmodem) {
      settings.handshake_wait_ticks = 546;
      settings.handshake_tries = 2;
      settings.block_wait_ticks = 182;
    }
    service.SetSettings(settings);
    service.SetAbortCheck(transfer_abort_check);
    service.SetStatusHook([&s](const serial::TransferStatus& st, bool first, bool last) {
      ShowTransferStatus(s, st, first, last);
    });
    service.SetLogHook([&host](const serial::TransferStatus& st, serial::LogEvent event) {
      TransferLogEvent(host.Log(), st, event);
    });
    s.TransferDirection = receiving ? 1 : 0;
    serial::TransferResult r;
    if (receiving) {
      serial::ZmodemReceiveOptions zo;
      if (receive) {
        zo.held = receive->held;
        zo.keep_partial = true;
      }
      file_name = ReplyArchiveName(s);
      r = service.Receive(proto, CurrentDirectory(), file_name, zo);
      if (receive) {
        receive->partial = r.partial;
        receive->resumed_from = r.resumed_from;
      }
    } else {
      // The packet just made lies in the work directory under its own name.
      const std::string path = send && !send->path.empty() ? send->path : PacketArchiveName(s);
      r = service.Send(proto, {path}, send && send->may_resume);
      file_name = serial::BaseOfPath(path);
      if (r.status == serial::kStatusResumeRefused) {
        // His receiver holds the start of another packet of this name: going
        // on would splice the two. He is told which file to delete.
        if (send) send->resume_refused = true;
        host.Log().LogLine("? ", "hh:mm:ss",
                           "Resume refused: " + file_name + " (the caller holds " +
                               std::to_string(r.resume_refused_at) + " bytes of another packet)");
      }
    }
    if (r.resumed_from > 0)
      host.Log().LogLine("  ", "hh:mm:ss",
                         "Resumed: " + file_name + " from byte " + std::to_string(r.resumed_from));
    if (!r.Ok()) {
      c.WriteLine();
      c.Write(std::string(protocol_word(letter)) + " transfer failed - " + std::to_string(r.status));
      c.WriteLine();
    }
    refused = r.status == serial::kStatusResumeRefused;
    result = r.Ok();
    line.reset();  // closes the port; the caller's channel stays up
  }
  c.Pause(300);
  host.SwapBbsVectors();
  c.TakeTerminalBack();
  // Said once his terminal has left the transfer and shows text again.
  if (refused) {
    c.Write("Your " + file_name + " is part of an older packet: delete it, then download again.");
    c.WriteLine();
  }
  return result;
}

void HangUpCountdown(HostContext& host, DoorState&) {
  Console& c = CurrentConsole();
  const SystemConfig& sc = host.Config();
  const int64_t start = CurrentClock().MonotonicMs();
  const int64_t limit = TicksToMs(145);
  int step = 0;
  c.SetColor(sc.Byte(cfg::kHotKeyColor));
  c.WriteLine();
  c.Write(host.Strings().GetSystemString(sys_string::kHangUpNotice));
  c.WriteLine();
  c.SetColor(sc.NormalColor());
  for (;;) {
    int64_t elapsed = CurrentClock().MonotonicMs() - start;
    if (elapsed >= limit) return;
    // Whole seconds, counted about half a second early.
    int64_t ticks = elapsed * 182065 / 10000000;
    int64_t seconds = (ticks + 9) * 92 / 1675;
    if (step < seconds) {
      if (step <= 6) {
        c.Write("  " + std::to_string(7 - step));
      } else if (step == 7) {
        std::string error;
        if (auto line = serial::OpenSerialLine(CallerComPort(host.Config()), &error))
          line->HangUp();
      }
      ++step;
      continue;
    }
    if (YieldProcessor(50)) {
      int k = c.ReadKeyCode();
      if (k == 0 && c.KeyWaiting()) c.ReadKeyCode();
      if (k == kKeyEsc) {
        c.WriteLine();
        c.WriteLine();
        c.Write(host.Strings().GetSystemString(sys_string::kHangUpCancelled));
        c.WriteLine();
        return;
      }
    }
    if (CarrierLost()) return;
  }
}

}  // namespace telmor
