/*
 * Writes one plain text file holding a title, the new messages of each subboard and then the
 * caller's mail. A run object carries the open file, the message total and the reusable text
 * buffer, while the scan functions hand each chosen header to a callback that writes the message.
 * Failed reads return at once through the result type. Failed writes are only remembered, by the
 * file or by a flag, and become a result code at the end.
 */
#include "export/text_export.h"

#include <algorithm>

#include "export/export_screen.h"
#include "export/last_read.h"
#include "export/message_scan.h"
#include "export/new_files.h"
#include "host/area_list.h"
#include "host/members.h"
#include "host/system_config.h"
#include "platform/dates.h"

namespace telmor {
namespace {

constexpr const char* kExportedSuffix = " Message(s) Exported";
constexpr const char* kEngineText = " via The LOMBAR Engine 1.00";
constexpr const char* kNotice = "Offline mail for Searchlight callers, read anywhere";
// The column where the second field of a message's heading lines begins.
constexpr size_t kLeftColumns = 33;

void write_file_header(PacketFile& out, const SystemConfig& sys, const ExportInputs& in) {
  out.WriteLine();
  out.WriteLine();
  out.WriteLine(Centred("Created by " + in.door_name + " " + in.door_version + kEngineText));
  out.WriteLine(Centred(kNotice));
  out.WriteLine();
  out.WriteLine(Centred("New Mail from " + sys.SystemName()));
  out.WriteLine();
  out.WriteLine();
}

// Serves one packet: the totals are never reset, and the configuration, inputs and caller are held
// by reference, so they must outlive it.
class TextRun {
 public:
  TextRun(const SystemConfig& sys, const ExportInputs& in, const UserRecord& caller)
      : sys_(sys), in_(in), caller_(caller), caller_name_(caller.Name()), out_(kTextBufferSize) {}

  Result<int16_t> Run(uint16_t& exported, int32_t& mail_in_packet) {
    // Runs before the text file is created; its answer counts again at the end, where new files
    // alone are enough for a packet.
    TELMOR_ASSIGN(const bool new_files, ListNewFilesIfWanted(sys_, in_.new_files_list, caller_));
    if (out_.Create(kTextPacketName)) {
      write_file_header(out_, sys_, in_);
      TELMOR_TRY(LoadSubboardList(list_, sys_));
      // A pointer file that cannot be made or written is an export error,
      // as in the QWK engine: the packet would go out short.
      LastReadFile last_read;
      if (last_read.Create()) {
        TELMOR_TRY(walk_subboards(last_read));
        if (!last_read.Finish()) pointers_failed_ = true;
        // Mail is scanned only once the pointer file is finished and nothing has failed to write.
        if (!pointers_failed_ && !out_.Failed()) TELMOR_TRY(scan_mail());
      } else {
        pointers_failed_ = true;
      }
    }
    out_.WriteLine(" End of Messages");
    const bool written = out_.Close();
    // Held at the top of the range instead of wrapping: 70000 would otherwise be reported as 4464.
    exported = static_cast<uint16_t>(std::min<int32_t>(total_, UINT16_MAX));
    mail_in_packet = mail_in_packet_;
    // Failure is tested before the total, so a broken packet is not reported as having nothing
    // new.
    if (!written || pointers_failed_) return kExportMessagesFailed;
    if (total_ == 0 && !new_files) return kExportNothingNew;
    return kExportDone;
  }

 private:
  // A failed read of a base ends the walk and is returned.
  Status walk_subboards(LastReadFile& last_read) {
    auto& list = list_.subboards;
    for (size_t i = 0; i < list.size(); ++i) {
      // A lost carrier ends the walk without an error; what was gathered so far stays in the file.
      if (ScanCarrierLost(sys_)) break;
      SubboardEntry& e = list[i];
      {
        // The inner braces end this scope before the next subboard's is made.
        BaseScope scope(sys_, list_, e.name, kAllBaseFiles);
        TELMOR_ASSIGN(const bool has_new, CallerHasNewMessages(scope, e, caller_, caller_name_));
        MessageBase& base = scope.Base();
        // The pointer is read from the current member after the check for new messages; keep the
        // two in this order.
        if (has_new) TELMOR_TRY(scan_subboard(base, e, base.CurrentMember.record.LastRead(), last_read));
      }
      // A write that failed ends the walk: the packet is lost either way.
      if (out_.Failed() || pointers_failed_) break;
    }
    return {};
  }

  Status scan_subboard(MessageBase& base, const SubboardEntry& e, int32_t pointer,
                     LastReadFile& last_read) {
    // Written before the scan, so the heading stands even when no message is taken.
    WriteAreaHeading(out_, e);
    ShowScanning(sys_, e.name, 15);
    SubboardScan scan;
    scan.last_read = pointer;
    scan.own_messages = in_.own_messages;
    scan.per_subboard = in_.per_subboard_limit;
    // What the subboards before this one left of the packet limit: with a limit of 200 and 150
    // written, 50.
    scan.room = static_cast<int32_t>(in_.packet_limit) - total_;
    BaseReader reader(base);
    auto take = [&](const MessageHeader& h) { return WriteTextMessage(reader, h, out_, body_); };
    TELMOR_ASSIGN(const ScanResult r, ScanNewMessages(reader, sys_, scan, caller_, take));
    // A subboard that gave nothing leaves no pointer record. A failed append sets the flag, which
    // ends the walk once this subboard is done.
    if (r.taken > 0 && !last_read.Append({e.record_number, r.last_message})) pointers_failed_ = true;
    total_ += r.taken;
    ShowAreaCount(sys_, r.taken, kExportedSuffix);
    return {};
  }

  Status scan_mail() {
    SubboardEntry* mail = FindSubboardEntry(list_, kMailArea);
    // The name is compared again, so an entry found under another name is not scanned; without a
    // mail area the step ends quietly.
    if (mail == nullptr || mail->name != kMailArea) return {};
    BaseScope scope(sys_, list_, kMailArea, kAllBaseFiles);
    MessageBase& base = scope.Base();
    // Asked before whether the base opened: a failure is returned, while a base that merely did
    // not open counts as no mail.
    TELMOR_TRY(scope.Failure());
    bool member = false;
    if (scope.Opened()) {
      TELMOR_ASSIGN(member, FindCurrentMember(base, caller_name_));
    }
    if (member && base.CurrentMember.record.FirstMail() > 0) {
      WriteAreaHeading(out_, *mail);
      ShowScanning(sys_, kMailArea, 14);
      BaseReader reader(base);
      auto take = [&](const MessageHeader& h) { return WriteTextMessage(reader, h, out_, body_); };
      // No limit is passed for mail, so it can take the total past the packet limit.
      TELMOR_ASSIGN(const int32_t n, ScanMail(reader, base.CurrentMember.record.FirstMail(), take,
                                              mail_in_packet_, false));
      ShowAreaCount(sys_, n, kExportedSuffix, false);
      total_ += n;
    }
    return {};
  }

  bool pointers_failed_ = false;
  const SystemConfig& sys_;
  const ExportInputs& in_;
  const UserRecord& caller_;
  const std::string caller_name_;
  PacketFile out_;
  std::string body_;  // a message's text lines, room kept from message to message
  AreaList list_;  // the subboards, in the order they are scanned
  int32_t mail_in_packet_ = 0;
  // Subboard messages and mail together; the room left for a subboard is reckoned from it.
  int32_t total_ = 0;
};

}  // namespace

Result<int16_t> ExportText(const SystemConfig& sys, const ExportInputs& in,
                           const UserRecord& caller, uint16_t& exported,
                           int32_t& mail_in_packet) {
  // Cleared here because the run sets both only at its end, and a failed read returns before that.
  exported = 0;
  mail_in_packet = 0;
  TextRun run(sys, in, caller);
  return run.Run(exported, mail_in_packet);
}

void WriteAreaHeading(PacketFile& out, const SubboardEntry& e) {
  out.WriteLine();
  out.WriteLine(Centred(e.name));
  // The escapes are single bytes of code page 437, shades here and a horizontal line below; they
  // must not be re-encoded as UTF-8.
  out.WriteLine(Centred("\xB0\xB1\xB2 " + e.title + " \xB2\xB1\xB0"));
  out.WriteLine(std::string(80, '\xC4'));
}

// The buffer's content is overwritten, so it must not hold any of the header's fields. The heading
// is already written when the text is read, and stays in the file if that read fails.
Status WriteTextMessage(BaseReader& reader, const MessageHeader& h, PacketFile& out,
                        std::string& body) {
  // The heading's lines are made in `body` too, before the text goes there.
  std::string& line = body;
  const DateBytes date{h.date[0], h.date[1], h.date[2]};
  line.assign("Msg # ");
  line += std::to_string(h.number);
  line += " of ";
  line += std::to_string(reader.Base().header.highest);
  // Pads or cuts to the column: "Msg # 12 of 340" has 15 characters and gets 18 blanks.
  line.resize(kLeftColumns, ' ');
  line += "Date: ";
  line += DateString("www mm-dd-yy", date);
  line += ",  ";
  line += TimeString("hh:mm te", h.hour, h.minute, 0);
  if (h.network_mark == 1) line += "  [I]";
  if (h.network_mark == 2) line += "  [E]";
  out.WriteLine();
  out.WriteLine(line);
  line.assign("From: ");
  line += h.from;
  // The same column leaves 27 characters for the name; a longer one is cut.
  line.resize(kLeftColumns, ' ');
  line += "Read: ";
  line += std::to_string(h.read_count);
  line += " times";
  out.WriteLine(line);
  out.WriteLine();
  out.Write("     To: ");
  out.WriteLine(h.to);
  out.Write("Subject: ");
  out.WriteLine(h.subject);
  out.WriteLine();
  ShowSpinner('-');
  // The whole text is read before any of it is written, so a failed read
  // leaves no part of it in the packet.
  body.clear();
  if (h.first_block != 0) {
    TELMOR_TRY(reader.ForEachLine(h.first_block, [&body](std::string_view text_line) {
      body += text_line;
      body += "\r\n";
    }));
  }
  // Goes out in one piece without a length limit, each line already carrying its CR LF.
  out.Write(body);
  ShowSpinner('\\');
  out.WriteLine();
  return {};
}

// For a single message; the reader and the buffer last only for this call.
Status WriteTextMessage(MessageBase& base, const MessageHeader& h, PacketFile& out) {
  BaseReader reader(base);
  std::string body;
  return WriteTextMessage(reader, h, out, body);
}

}  // namespace telmor
