#include "transfer/drivers.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "export/last_read.h"
#include "export/qwk_export.h"
#include "export/text_export.h"
#include "host/string_numbers.h"
#include "host/user_settings.h"
#include "import/door_commands.h"
#include "import/reply_ledger.h"
#include "import/reply_reader.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/pick_menu.h"
#include "platform/zip_reader.h"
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

// A directory text of TELMOR.CFG with its separator, as the door joins
// names to it ("" becomes "\", the root of a drive).
std::string with_backslash(std::string dir) {
  if ((dir.empty() || dir.back() != '\\') && dir.size() < 60) dir += '\\';
  return dir;
}

bool has_drive(const std::string& text) {
  return text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

// The drive the BBS home lies on: the one its text names, else the one
// whose mapping holds it; 0 for none.
char home_drive(const SystemConfig& sys) {
  if (has_drive(sys.home_text))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(sys.home_text[0])));
  return MappedDriveOf(sys.BbsHomeDirectory());
}

// A local caller's download or upload directory, with its separator, as
// the door resolves it. A text that begins with "\" (an empty one does,
// once it has its separator) names the root of the current drive, which
// DOS took as the drive the BBS runs from: here the drive of the BBS home,
// under the root of its mapping. Where that drive, or the drive a text
// names, is mapped by no SLBBS_DRIVE_X, the directory has no place on this
// machine (and is never this machine's root): the caller and the log are
// told, and the result is empty.
std::string local_directory(HostContext& host, const std::string& configured, const char* what) {
  const std::string dir = with_backslash(configured);
  std::string resolvable = dir;
  std::string refusal;
  if (dir.front() == '\\') {
    const char drive = home_drive(host.Config());
    if (drive == 0) refusal = "\"" + dir + "\" is on the BBS home's drive, which no SLBBS_DRIVE_X maps";
    else resolvable = std::string(1, drive) + ":" + dir;
  } else if (has_drive(dir) && ResolveDosPath(dir, {}).empty()) {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dir[0])));
    refusal = "\"" + dir + "\" is on drive " + std::string(1, drive) + ":, which no SLBBS_DRIVE_" +
              std::string(1, drive) + " maps";
  }
  if (refusal.empty()) return resolvable;
  const std::string line = std::string(what) + " refused: " + refusal;
  CurrentConsole().WriteLine();
  CurrentConsole().WriteLine(line);
  host.Log().LogLine("! ", "hh:mm:ss", line);
  return {};
}

// Where a text of TELMOR.CFG lies: relative texts count from the door's
// start directory.
std::string door_path(const DoorState& s, const std::string& text) {
  return ResolveDosPath(text, s.StartDirectory);
}

// A line of the upload's outcome, on the caller's screen and in the log.
void tell(HostContext& host, const std::string& line, const char* marker = "! ") {
  CurrentConsole().Write(line);
  CurrentConsole().WriteLine();
  host.Log().LogLine(marker, "hh:mm:ss", line);
}

std::string skipped_line(int n) {
  return n == 1 ? "1 reply was already posted and was skipped"
                : std::to_string(n) + " replies were already posted and were skipped";
}

// What is held of a cut upload, per caller: a reply packet is rarely more
// than a few kilobytes, and a bigger file is no packet the caller would
// wait to resume.
constexpr int64_t kHeldUploadCap = int64_t{8} << 20;

// A name the sender gave, the way DOS compares names: blind to case.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// What a cut upload brought of the reply archive is held for the caller's
// next one, in place of what was held before (which it starts with, when
// it was a resumed upload); anything else it brought, or more than the cap,
// goes with the work directory.
void hold_cut_upload(HostContext& host, const HoldingPlace& hold, const std::string& partial,
                     const std::string& held_name) {
  if (partial.empty() || !same_name(partial.substr(partial.find_last_of('/') + 1), held_name)) return;
  const FileStatus st = LinkStatusOf(partial);
  if (st.kind != FileKind::kRegular || st.size <= 0 || st.size > kHeldUploadCap) return;
  if (!hold.Make() || MoveFile(partial, hold.PathOf(held_name)) != kDosOk) return;
  host.Log().LogLine("  ", "hh:mm:ss", "Kept: " + held_name + ", " + std::to_string(st.size) +
                                           " bytes, for an upload that goes on from there");
}

// A received reply archive moves to the holding place for its import;
// the path it is read from (where it was, when it cannot be held).
std::string hold_received(const HoldingPlace& hold, const std::string& received, const std::string& held_name) {
  const FileStatus st = LinkStatusOf(received);
  if (st.kind != FileKind::kRegular || st.size > kHeldUploadCap || !hold.Make())
    return received;
  const std::string held = hold.PathOf(held_name);
  return MoveFile(received, held) == kDosOk ? held : received;
}

enum class ImportEnd {
  kFinished,    // every reply is posted, was posted before, or was dropped
  kUnfinished,  // replies are still to be posted: the archive is kept for them
  kForeign,     // a packet for another BBS: nothing of it is taken
};

// Posts the replies of the unpacked reply file `msg` against the caller's
// ledger.
Result<ImportEnd> import_with_ledger(HostContext& host, DoorState& s, const std::string& msg,
                                     const std::string& name) {
  const SystemConfig& sys = host.Config();
  ReplyLedger ledger;
  switch (ledger.Open(door_path(s, kReplyLedgerName), sys.CurrentUserRecord(), WallClockSeconds())) {
    case LedgerOpen::kOpen: break;
    case LedgerOpen::kBusy:
      tell(host, "Your replies are being imported on another node: nothing was posted");
      return ImportEnd::kUnfinished;
    case LedgerOpen::kFailed:
      tell(host, std::string("Error Accessing ") + kReplyLedgerName + ": nothing was posted");
      return ImportEnd::kUnfinished;
  }
  if (ledger.Restarted())
    host.Log().LogLine("! ", "hh:mm:ss", std::string(kReplyLedgerName) + " was damaged and is started afresh");
  ReplyImportReport report;
  // The import's own result (the reply file unreadable) leaves the import
  // unfinished; a failure of the host's files goes up.
  const Result<int16_t> imported =
      ImportReplies(sys, host.Users(), msg, ReplyInputsFor(s, &host.Log()), s.caller, &ledger, &report);
  ledger.Close();
  TELMOR_TRY(imported);
  if (report.foreign) {
    tell(host, report.packet_id.empty()
                   ? name + " is no reply packet for " + s.config.BbsId + ": nothing was posted"
                   : name + " is a reply packet for " + report.packet_id + ", not for " + s.config.BbsId +
                         ": nothing was posted");
    return ImportEnd::kForeign;
  }
  if (report.skipped > 0) tell(host, skipped_line(report.skipped), "  ");
  return report.finished ? ImportEnd::kFinished : ImportEnd::kUnfinished;
}

}  // namespace

Result<bool> ExportPacket(HostContext& host, DoorState& s) {
  Console& c = CurrentConsole();
  const SystemConfig& sys = host.Config();
  // A packet with no place to go is not made.
  if (!sys.RemoteCaller() && local_directory(host, s.config.DownloadDirectory, "Download").empty())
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

namespace {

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
    const std::string dir = local_directory(host, s.config.DownloadDirectory, "Download");
    if (dir.empty()) return {};
    const std::string shown = with_backslash(s.config.DownloadDirectory) + kept->name;
    if (!copy_file(held, door_path(s, dir + kept->name))) {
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
    const std::string dir = local_directory(host, s.config.DownloadDirectory, "Download");
    if (dir.empty()) return {};
    archive = door_path(s, dir + name);
    name = with_backslash(s.config.DownloadDirectory) + name;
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

Status ReceiveAndImport(HostContext& host, DoorState& s) {
  Console& c = CurrentConsole();
  const SystemConfig& sys = host.Config();
  const bool remote = sys.RemoteCaller();
  const std::string upload_dir = remote ? "" : local_directory(host, s.config.UploadDirectory, "Upload");
  if (!remote && upload_dir.empty()) return {};
  if (!PrepareWorkDirectory(s)) {
    c.Write("Error Accessing " + s.WorkDirectory);
    c.WriteLine();
    return {};
  }
  c.WriteLine();
  // A remote caller's reply archive, or what a cut upload brought of it,
  // is held for him: a sender that resumes goes on from what is held.
  const HoldingPlace hold = CallerHoldingPlace(sys, s);
  const int64_t now = WallClockSeconds();
  const std::string held_name = ReplyArchiveName(s);
  ReplyReceive receive;
  if (remote) {
    hold.Sweep(now);
    receive.held = [&hold, &held_name, now](const std::string& offered) {
      return same_name(offered, held_name) && hold.Fresh(held_name, now) ? hold.PathOf(held_name) : std::string();
    };
  }
  if (!ConfirmAndTransfer(host, s, 'R', nullptr, remote ? &receive : nullptr)) {
    hold_cut_upload(host, hold, receive.partial, held_name);
    return {};
  }
  std::string name = ReplyArchiveName(s);
  // The archive as the sender or the sysop named it: DOS is blind to case,
  // and readers write "mybbs.rep" as often as "MYBBS.REP".
  std::string archive = remote ? ResolveDosPath(name, CurrentDirectory()) : door_path(s, upload_dir + name);
  if (!remote) name = with_backslash(s.config.UploadDirectory) + name;
  // Held until its import has finished, so that a node killed on the way
  // leaves it for the caller's next upload to go on with.
  if (remote && RegularFileExists(archive)) archive = hold_received(hold, archive, held_name);
  c.WriteLine();
  if (!RegularFileExists(archive)) {
    c.Write("No .REP File found!");
    c.WriteLine();
    return {};
  }
  set_color(sys, cfg::kEmphasisColor);
  c.Write("Please Wait While Importing Messages...");
  c.WriteLine();
  c.WriteLine();
  ZipReport report;
  int status = ZipExtractAll(archive, CurrentDirectory(), &report);
  if (status != 0) {
    c.Write("Error UnZipping " + name + " - " + std::to_string(status));
    c.WriteLine();
    // A received archive that fails its own checks (a resumed one whose
    // held start was another file's among them) is of no use to anyone,
    // and no later upload may go on from it.
    if (remote) RemoveFile(archive);
    if (receive.resumed_from > 0)
      host.Log().LogLine("? ", "hh:mm:ss", "Refused: " + name + " resumed from byte " +
                                               std::to_string(receive.resumed_from) + " fails its checks");
    return {};
  }
  const std::string msg = ResolveDosPath(s.config.BbsId + ".MSG", CurrentDirectory());
  const std::string to_door = ResolveDosPath(kToDoorName, CurrentDirectory());
  ImportEnd end = ImportEnd::kFinished;
  if (RegularFileExists(msg)) {
    TELMOR_ASSIGN(end, import_with_ledger(host, s, msg, name));
  } else if (!RegularFileExists(to_door)) {
    tell(host, name + " holds no " + s.config.BbsId + ".MSG: nothing was posted");
  }
  // The reader's own list of joined and dropped subboards, after the
  // replies; its conference numbers are another BBS's in a packet for one.
  if (end != ImportEnd::kForeign && RegularFileExists(to_door))
    TELMOR_TRY(ApplyToDoorFile(sys, to_door, s.caller));
  // The archive stays until its import has finished: an import that
  // stopped part way is taken up again from it, and the ledger lets only
  // the replies still missing be posted.
  if (end != ImportEnd::kUnfinished) RemoveFile(archive);
  return {};
}

}  // namespace telmor
