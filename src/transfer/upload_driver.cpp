#include "transfer/drivers.h"

#include <algorithm>
#include <cctype>

#include "import/door_commands.h"
#include "import/reply_ledger.h"
#include "import/reply_reader.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/zip_reader.h"
#include "transfer/driver_paths.h"
#include "transfer/holding_place.h"
#include "transfer/packet_transfer.h"
#include "transfer/work_directory.h"

namespace telmor {
namespace {

void set_color(const SystemConfig& c, size_t off) { CurrentConsole().SetColor(c.Byte(off)); }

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
  switch (ledger.Open(DoorPath(s, kReplyLedgerName), sys.CurrentUserRecord(), WallClockSeconds())) {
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

Status ReceiveAndImport(HostContext& host, DoorState& s) {
  Console& c = CurrentConsole();
  const SystemConfig& sys = host.Config();
  const bool remote = sys.RemoteCaller();
  const std::string upload_dir = remote ? "" : LocalDirectory(host, s.config.UploadDirectory, "Upload");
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
  std::string archive = remote ? ResolveDosPath(name, CurrentDirectory()) : DoorPath(s, upload_dir + name);
  if (!remote) name = WithBackslash(s.config.UploadDirectory) + name;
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
