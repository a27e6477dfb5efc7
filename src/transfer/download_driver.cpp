#include "transfer/drivers.h"

#include <algorithm>
#include <optional>

#include "export/last_read.h"
#include "export/qwk_export.h"
#include "export/text_export.h"
#include "host/string_numbers.h"
#include "host/user_settings.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/pick_menu.h"
#include "platform/zip_reader.h"
#include "transfer/driver_paths.h"
#include "transfer/holding_place.h"
#include "transfer/kept_packet.h"
#include "transfer/packet_transfer.h"
#include "transfer/work_directory.h"

namespace telmor {
namespace {

// The question's answers that start a transfer ("No": stay on; "Yes":
// hang up afterwards); Quit and no answer start none.
constexpr uint16_t kAnswerTransfer = 1, kAnswerTransferAndHangUp = 2, kAnswerQuit = 3;

void set_color(const SystemConfig& c, size_t off) { CurrentConsole().SetColor(c.Byte(off)); }

// SpeedClass: the entry of the packet limits for the caller's line.
int speed_class(const SystemConfig& c) {
  if (!c.RemoteCaller()) return 5;
  switch (c.SpeedCode()) {
    case 2: return 1;
    case 4: return 2;
    case 5: return 3;
    default: return 4;  // 9600 and any code the table does not name
  }
}

// How hard the archiver packs, by the line: on a slow line (speed classes 1
// to 3, 2400 bit/s and below) every byte saved is transfer time, so the
// smallest archive; on a fast line or for a local caller the packing itself
// is what the caller waits for, so PKZIP's normal level, which packs in
// less time than the maximal one for an archive a few tenths larger.
const char* archive_level(int speed_class) { return speed_class <= 3 ? "-ex" : "-en"; }

// What a packet that got through moves: the caller's pointers and mail
// marks (by `apply`, when he wants them moved), then his packet counter and
// the day of his last download.
template <typename Apply>
Status finish_download(DoorState& s, Apply apply) {
  Console& c = CurrentConsole();
  c.WriteLine();
  if (s.settings.UpdatePointers == 1) {
    c.Write("Updating Last Read Pointers...");
    c.WriteLine();
    TELMOR_TRY(apply());
  }
  c.Write("Updating User Records...");
  c.WriteLine();
  s.settings.PacketCounter = static_cast<uint8_t>(s.settings.PacketCounter + 1);
  if (s.settings.PacketCounter > 99) s.settings.PacketCounter = 1;
  s.settings.LastSaveDay = TodayDayNumber();
  if (!SaveUserSettings(s)) {
    c.Write("Error Accessing " + s.ProgramName + ".USR");
    c.WriteLine();
    s.LastMenuAnswer = kMenuNoAnswer;
  }
  return {};
}

// A transfer that was started and failed or was cut: the archive and what
// its pointers need go to the caller's holding place for his next call.
void keep_for_next_call(HostContext& host, DoorState& s, const std::string& archive) {
  Console& c = CurrentConsole();
  const HoldingPlace place = CallerHoldingPlace(host.Config(), s);
  const std::string here = CurrentDirectory();
  const std::string name = PacketArchiveName(s);
  if (!KeepPacket(place, here + "/" + archive, here + "/" + kLastReadFileName, s.mail_in_packet,
                  s.caller_name)) {
    host.Log().LogLine("! ", "hh:mm:ss", "Cannot keep " + name + " for the next call");
    return;
  }
  c.Write(name + " is kept for your next call, " + std::to_string(HoldAgeDays(s.config)) +
          " days at most.");
  c.WriteLine();
  host.Log().LogLine("  ", "hh:mm:ss", "Kept " + name + " for the next call");
}

// Copies a held archive to where a local caller's packet goes.
bool copy_file(const std::string& from, const std::string& to) {
  DosFile in, out;
  if (in.Open(from, OpenMode::kReadOnly) != kDosOk) return false;
  const int64_t size = in.Size();
  if (size < 0 || out.Open(to, OpenMode::kCreate) != kDosOk) return false;
  Bytes buf(64 * 1024);
  for (int64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(buf.size())));
    if (in.ReadAt(at, buf.data(), n) != kDosOk || out.WriteAt(at, buf.data(), n) != kDosOk) {
      out.Close();
      RemoveFile(to);
      return false;
    }
    at += static_cast<int64_t>(n);
  }
  out.Commit();
  return true;
}

// The kept packet goes again under its own name: to a remote caller from
// the holding place, his receiver free to go on from what it holds; to a
// local caller into the download directory. Once through, its pointers move
// forward only (one he moved on since stays) and its mail is marked; mail
// and messages that came since wait for the next packet.
Status send_kept_packet(HostContext& host, DoorState& s) {
  Console& c = CurrentConsole();
  const SystemConfig& sys = host.Config();
  const bool remote = sys.RemoteCaller();
  const HoldingPlace place = CallerHoldingPlace(sys, s);
  const std::optional<KeptPacket> kept = FindKeptPacket(place, s.caller_name, WallClockSeconds());
  c.WriteLine();
  if (!kept) {  // gone since the export looked (its age ran out)
    c.Write("The kept packet is no longer there; download again for a new one.");
    c.WriteLine();
    return {};
  }
  const std::string held = place.PathOf(kept->name);
  const std::string size_line = " - " + std::to_string(kept->size / 1024) + "K";
  if (remote) {
    c.ClearConsole();
    c.WriteLine();
    c.Write(kept->name + size_line);
    c.WriteLine();
  } else {
    const std::string dir = LocalDirectory(host, s.config.DownloadDirectory, "Download");
    if (dir.empty()) return {};
    const std::string shown = WithBackslash(s.config.DownloadDirectory) + kept->name;
    if (!copy_file(held, DoorPath(s, dir + kept->name))) {
      c.Write("Error Accessing " + shown);
      c.WriteLine();
      return {};
    }
    c.Write(shown + size_line);
    c.WriteLine();
  }
  PacketSend send{held, true, false};
  if (!ConfirmAndTransfer(host, s, 'S', &send)) {
    if (s.LastMenuAnswer == kAnswerQuit) {
      DropKeptPacket(place, kept->name);
      host.Log().LogLine("  ", "hh:mm:ss", "Kept packet " + kept->name + " declined and deleted");
    }
    return {};
  }
  TELMOR_TRY(finish_download(s, [&]() -> Status {
    // A record that found the packet's pointer file unreadable moves nothing.
    if (!kept->pointers_readable) return {};
    return ApplyLastReadEntries(sys, s.caller, kept->pointers, kept->mail_in_packet,
                                PointerMove::kForwardOnly);
  }));
  DropKeptPacket(place, kept->name);
  return {};
}

}  // namespace

Result<bool> ExportPacket(HostContext& host, DoorState& s) {
  Console& c = CurrentConsole();
  const SystemConfig& sys = host.Config();
  // A packet with no place to go is not made.
  if (!sys.RemoteCaller() && LocalDirectory(host, s.config.DownloadDirectory, "Download").empty())
    return false;
  s.resending_kept = false;
  // A packet a dropped call left goes again, as it is, before any new one:
  // his receiver may hold its first part, and the mail since waits.
  const HoldingPlace place = CallerHoldingPlace(sys, s);
  const int64_t now = WallClockSeconds();
  place.Sweep(now);
  if (const std::optional<KeptPacket> kept = FindKeptPacket(place, s.caller_name, now)) {
    c.WriteLine();
    c.WriteLine();
    set_color(sys, cfg::kNormalColor);
    c.Write("Sending again " + kept->name + ", cut off last call; new mail comes next packet.");
    c.WriteLine();
    host.Log().LogLine("  ", "hh:mm:ss", "Kept packet " + kept->name + " sent again");
    if (!PrepareWorkDirectory(s)) {
      c.Write("Error Accessing " + s.WorkDirectory);
      c.WriteLine();
      return false;
    }
    s.resending_kept = true;
    return true;
  }
  const PacketLimit limits = s.config.PacketLimits[static_cast<size_t>(speed_class(sys))];
  c.WriteLine();
  c.WriteLine();
  set_color(sys, cfg::kNormalColor);
  c.Write("Please Wait While Exporting Messages...");
  c.WriteLine();
  c.WriteLine();
  if (!PrepareWorkDirectory(s)) {
    c.Write("Error Accessing " + s.WorkDirectory);
    c.WriteLine();
    return false;
  }
  uint16_t count = 0;
  TELMOR_ASSIGN(const int16_t result,
                s.settings.PacketType == 'Q'
                    ? ExportQwk(sys, ExportInputsFor(s, limits), s.caller, count, s.mail_in_packet)
                    : ExportText(sys, ExportInputsFor(s, limits), s.caller, count,
                                 s.mail_in_packet));
  if (result > 0) {
    c.Write("Error exporting messages!");
    c.WriteLine();
    return false;
  }
  if (result < 0) {
    c.Write(host.Strings().GetSystemString(sys_string::kNothingNew));
    c.WriteLine();
    return false;
  }
  return true;
}

Status ArchiveAndSend(HostContext& host, DoorState& s) {
  if (s.resending_kept) return send_kept_packet(host, s);
  Console& c = CurrentConsole();
  const SystemConfig& sys = host.Config();
  const bool remote = sys.RemoteCaller();
  c.WriteLine();
  set_color(sys, cfg::kHeadingColor);
  c.Write("Archiving  ");
  set_color(sys, cfg::kEmphasisColor);
  std::string name = PacketArchiveName(s);
  std::string archive = name;
  if (!remote) {
    const std::string dir = LocalDirectory(host, s.config.DownloadDirectory, "Download");
    if (dir.empty()) return {};
    archive = DoorPath(s, dir + name);
    name = WithBackslash(s.config.DownloadDirectory) + name;
  }
  c.Write(name + "...  ");
  c.WriteLine();

  host.SwapBbsVectors();
  ChildResult z =
      RunChildProgram(s.ArchiverPath, {"-m", "-x*.TLM", archive_level(speed_class(sys)), archive});
  host.SwapBbsVectors();
  if (z.start_error != 0 || z.exit_code != 0) {
    c.Write("Error Zipping " + name + " - " + std::to_string(z.start_error) + " - " +
            std::to_string(z.exit_code));
    c.WriteLine();
    return {};
  }
  if (remote) {
    DosFile f;
    if (f.Open(archive, OpenMode::kReadWrite) != kDosOk) {
      c.Write("Error Accessing " + name);
      c.WriteLine();
      return {};
    }
    int64_t size = f.Size();
    f.Close();
    c.ClearConsole();
    c.WriteLine();
    c.Write(name + " - " + std::to_string(size / 1024) + "K");
    c.WriteLine();
  }
  // A new packet is not what a receiver holding the start of an older one
  // of this name holds: it may not resume.
  PacketSend send{archive, false, false};
  if (!ConfirmAndTransfer(host, s, 'S', &send)) {
    const bool started = s.LastMenuAnswer == kAnswerTransfer || s.LastMenuAnswer == kAnswerTransferAndHangUp;
    if (remote && started && !send.resume_refused) keep_for_next_call(host, s, archive);
    return {};
  }
  TELMOR_TRY(finish_download(s, [&] { return UpdateLastReadPointers(sys, s.caller, s.mail_in_packet); }));
  return {};
}

}  // namespace telmor
