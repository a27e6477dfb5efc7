#include "import/reply_reader.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "host/area_list.h"
#include "host/deletion.h"
#include "host/message_base.h"
#include "host/message_text.h"
#include "host/posting.h"
#include "host/system_config.h"
#include "import/door_commands.h"
#include "import/mailbox.h"
#include "import/reply_blocks.h"
#include "import/reply_ledger.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/dos_file.h"

namespace telmor {

namespace {

constexpr std::string_view kMailArea = "MAIL";
constexpr std::string_view kSysop = "SYSOP";
constexpr size_t kToColumns = 28;
// The host keeps names of 25 characters and subjects of 40.
constexpr size_t kHostNameLength = 25;
constexpr size_t kHostSubjectLength = 40;

// The reply file read from its start, never past its size as it was when
// opened: a short read is the end of the file, not an error.
class FileReplySource : public ReplySource {
 public:
  explicit FileReplySource(DosFile& file) : file_(file) {
    int error = 0;
    size_ = file_.Size(&error);
    if (error != 0 || size_ < 0) {
      size_ = 0;
      failed_ = true;
    }
  }
  int64_t Read(uint8_t* buffer, size_t count) override {
    if (failed_) return -1;
    int64_t n = std::min<int64_t>(static_cast<int64_t>(count), size_ - pos_);
    if (n <= 0) return 0;
    if (file_.ReadAt(pos_, buffer, static_cast<size_t>(n)) != kDosOk) {
      failed_ = true;
      return -1;
    }
    pos_ += n;
    return n;
  }

 private:
  DosFile& file_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  bool failed_ = false;
};

// The first entry of the list that fits: "MAIL" for a private reply, else
// the subboard with the reply's conference number.
SubboardEntry* find_target(AreaList& list, const ReplyHeader& h) {
  for (SubboardEntry& e : list.subboards) {
    if (h.IsPrivate() ? e.name == kMailArea : e.record_number == h.conference) return &e;
  }
  return nullptr;
}

// The To field as the list shows it: what came in the reply is stored as
// it came, but never reaches the caller's terminal as control bytes.
std::string to_column(std::string_view to) {
  std::string s = PrintableText(to.substr(0, std::min(to.size(), kToColumns)));
  s.resize(kToColumns, ' ');
  return s;
}

// The line for a base that a post found damaged.
std::string damaged_base_line(const MessageBase& base) {
  return "Damaged message base " + base.header_file.assigned_path + " - run telmor-sysop check";
}

class ReplyImport {
 public:
  ReplyImport(const SystemConfig& sys, AreaList& list, UserFile& users,
              const ReplyImportInputs& in, const UserRecord& caller, ReplyLedger* ledger,
              ReplyImportReport& report)
      : sys_(sys),
        list_(list),
        users_(users),
        in_(in),
        caller_(caller),
        ledger_(ledger),
        report_(report),
        caller_name_(caller.Name()),
        tag_line_(ReplyTagLine(in.program_name, in.version_text, in.packet_serial)) {}

  // Posts that did not go through.
  int Unposted() const { return unposted_; }

  // A failed transfer of the host's files stops the reply and is returned.
  Status Import(const Reply& reply) {
    const ReplyHeader& h = reply.header;
    std::string text = reply.text;
    const ReplyKludges kludges = TakeReplyKludges(text);
    // A kludge line carries its field whole, to the length the host keeps.
    const std::string to = kludges.to.empty() ? h.to : kludges.to.substr(0, kHostNameLength);
    const std::string subject =
        kludges.subject.empty() ? h.subject : kludges.subject.substr(0, kHostSubjectLength);
    // The writer is the caller, or a name he may post under: the header's
    // From and a From kludge are each held to that, and neither is trusted
    // to make the reply somebody else's.
    std::string from;
    if (!writer_allowed(h.from, from)) return {};
    if (!kludges.from.empty() && !writer_allowed(kludges.from.substr(0, kHostNameLength), from))
      return {};
    if (IsControlMessage(to, in_.program_name))
      return ExecuteDoorCommand(sys_, list_, h.conference, subject, caller_);
    SubboardEntry* target = find_target(list_, h);
    if (target == nullptr || !MayPostSubboard(*target, caller_)) return {};
    const std::string area = target->name;
    // Opening the base puts the base's own access values into the entry;
    // those rule, so the right is checked again with them.
    BaseScope scope(sys_, list_, area, kAllBaseFiles);
    MessageBase& base = scope.Base();
    TELMOR_TRY(scope.Failure());
    if (!scope.Opened() || !MayPostSubboard(*target, caller_)) return {};
    // A reply posted from an earlier upload of this packet (or one that
    // stopped part way) is not posted again.
    const ReplyDigest digest = DigestOfReply(h.conference, to, subject, text);
    if (ledger_ != nullptr && ledger_->Contains(digest)) {
      ++report_.skipped;
      return {};
    }
    if (area == kMailArea) TELMOR_TRY(EnsureMailbox(base, users_, to));
    LineList lines = ReplyLineList(PrepareReplyText(text, in_.strip_tear_lines), tag_line_);

    MessageHeader m;
    m.from = from;
    // A reply under the caller's own name is his: it carries his user
    // record, so his own messages are known as his (and left out of his
    // packets when he asks for that). Under another name it carries none.
    if (from == caller_name_) m.from_user = sys_.CurrentUserRecord();
    m.to = to;
    m.subject = subject;
    // The year stays two digits; the host reads 0..79 as this century.
    m.date = {h.year, h.month, h.day};
    m.hour = h.hour;
    m.minute = h.minute;
    // The number replied to is a number of the conference the reply came
    // from; in any other base (a private answer to a public message lands
    // in MAIL) it would name somebody else's message.
    const int32_t reference =
        h.reference > 0 && target->record_number == h.conference ? -h.reference : 0;
    std::string damage;
    const Result<int32_t> posted = PostMessage(base, lines, m, reference, &damage);
    FreeLineList(lines);
    TELMOR_TRY(posted);
    if (posted.Value() == 0) {
      if (!damage.empty()) report_damaged(base, damage);
      ++unposted_;
      return {};
    }
    ++posted_;
    ++report_.posted;
    // Entered at once: a node killed from here on leaves this one reply in
    // doubt at most.
    if (ledger_ != nullptr) {
      if (const int e = ledger_->Enter(digest); e != kDosOk)
        return Status::Failure(FailureKind::kWrite, e, kReplyLedgerName);
    }
    CurrentConsole().Write(to_column(to));
    CurrentConsole().WriteLine(PrintableText(area));
    if (base.header.purge != 0) return PurgeMessages(base);
    return {};
  }

  // The import ends at a failure: the caller and the log are told how far
  // it came before the failure's own line.
  void ReportStop() {
    const std::string line = "Import stopped after " + std::to_string(posted_) +
                             (posted_ == 1 ? " reply was posted" : " replies were posted");
    CurrentConsole().WriteLine(line);
    log(line);
  }

 private:
  // A From of the reply, after the SYSOP conversion, as `from`; false when
  // it names somebody other than the caller and he may not post under
  // other names.
  bool writer_allowed(const std::string& named, std::string& from) const {
    from = named;
    if (in_.sysop_name_conversion && from == in_.sysop_name) from = std::string(kSysop);
    return from == caller_name_ || in_.post_under_other_names != 0;
  }

  void log(const std::string& line) {
    if (in_.log != nullptr) in_.log->LogLine("! ", "hh:mm:ss", line);
  }
  // Once per base and import; the screen lists only what was posted.
  void report_damaged(const MessageBase& base, const std::string& damage) {
    if (!damaged_.insert(base.name).second) return;
    const std::string line = damaged_base_line(base);
    CurrentConsole().WriteLine(line);
    log(line + " (" + damage + ")");
  }

  const SystemConfig& sys_;
  AreaList& list_;
  UserFile& users_;
  const ReplyImportInputs& in_;
  const UserRecord& caller_;
  ReplyLedger* ledger_;
  ReplyImportReport& report_;
  const std::string caller_name_;
  const std::string tag_line_;
  int posted_ = 0;
  int unposted_ = 0;
  std::set<std::string> damaged_;
};

// The id a whole block 0 names, fit for a screen and a log line; empty
// when there is no whole block 0.
std::string named_id(DosFile& file) {
  uint8_t b[6] = {};
  int error = 0;
  const int64_t size = file.Size(&error);
  if (error != 0 || size < static_cast<int64_t>(kReplyBlockSize) || file.ReadAt(0, b, sizeof b) != kDosOk)
    return {};
  std::string id(reinterpret_cast<const char*>(b), sizeof b);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  return PrintableText(id);
}

}  // namespace

ReplyImportInputs ReplyInputsFor(const DoorState& s, ActivityLog* log) {
  ReplyImportInputs in;
  in.log = log;
  in.version_text = s.VersionText;
  in.bbs_id = s.config.BbsId;
  in.program_name = s.ProgramName;
  in.packet_serial = s.config.PacketSerial;
  in.strip_tear_lines = s.config.StripTearLines;
  in.post_under_other_names = s.settings.PostUnderOtherNames;
  in.sysop_name_conversion = s.config.SysopNameConversion;
  in.sysop_name = s.config.SysopName;
  return in;
}

Result<int16_t> ImportReplies(const SystemConfig& sys, UserFile& users,
                              const std::string& msg_path, const ReplyImportInputs& in,
                              const UserRecord& caller, ReplyLedger* ledger,
                              ReplyImportReport* report) {
  ReplyImportReport own;
  ReplyImportReport& out = report != nullptr ? *report : own;
  out = ReplyImportReport{};
  DosFile file;
  if (file.Open(msg_path, OpenMode::kReadOnly) != kDosOk) return 1;
  FileReplySource source(file);
  ReplyFileReader reader(source);
  // A file made for another BBS, or one too short to say, imports nothing;
  // the driver says so.
  if (!reader.ReadBlockZero(in.bbs_id)) {
    const bool failed = reader.ReadFailed();
    out.foreign = !failed;
    out.packet_id = named_id(file);
    file.Close();
    return failed ? 1 : 0;
  }
  AreaList list;
  TELMOR_TRY(LoadSubboardList(list, sys));
  reader.ReadFirstHeader();
  CurrentConsole().WriteLine();
  CurrentConsole().WriteLine("To                          Conference");
  CurrentConsole().WriteLine(std::string(38, '-'));

  ReplyImport importer(sys, list, users, in, caller, ledger, out);
  Reply reply;
  while (reader.Next(reply)) {
    if (Status st = importer.Import(reply); !st) {
      importer.ReportStop();
      return st;
    }
  }
  file.Close();
  out.finished = !reader.ReadFailed() && importer.Unposted() == 0;
  return reader.ReadFailed() ? 1 : 0;
}

}  // namespace telmor
