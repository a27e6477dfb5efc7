#include "export/qwk_export.h"

#include <algorithm>

#include "export/export_screen.h"
#include "export/last_read.h"
#include "export/message_scan.h"
#include "export/new_files.h"
#include "export/packet_file.h"
#include "export/qwk_files.h"
#include "export/qwk_message.h"
#include "host/area_list.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/system_config.h"

namespace telmor {
namespace {

constexpr const char* kExportedSuffix = " Message(s) Exported";
constexpr size_t kNameColumns = 15;
// MESSAGES.DAT is written through a buffer of many blocks, so a large packet
// costs few writes (a write of 1 MiB took the export of 100,000 messages 10
// to 15 % less time than writes of 128 KiB), with room for the largest
// message, so every message is built in place. It is written behind: the
// file system takes the last buffer while the export fills the next.
constexpr size_t kMessagesBufferSize = 1024 * 1024;

class QwkRun {
 public:
  QwkRun(const SystemConfig& sys, const ExportInputs& in, const UserRecord& caller)
      : sys_(sys),
        in_(in),
        caller_(caller),
        caller_name_(caller.Name()),
        messages_(kMessagesBufferSize, true),
        control_(kControlBufferSize),
        to_reader_(kControlBufferSize),
        out_(messages_) {
    out_.caller_name = caller_name_;
    out_.sysop_name_conversion = in.sysop_name_conversion;
    out_.sysop_name = in.sysop_name;
    out_.extensions = in.qwk_extensions;
  }

  Result<int16_t> Run(uint16_t& exported, int32_t& mail_in_packet) {
    TELMOR_ASSIGN(const bool new_files, ListNewFilesIfWanted(sys_, in_.new_files_list, caller_));
    if (messages_.Create(kMessagesFileName)) {
      messages_.Write(QwkBanner(in_.door_name, in_.door_version));
      TELMOR_TRY(write_packet());
    }
    // An index or pointer file that failed part way is an error too: the
    // packet would go out short, and mail left out of it would be marked read.
    if (index_failed_ && code_ == kExportDone) code_ = kExportMessagesFailed;
    if (!messages_.Close()) code_ = kExportMessagesFailed;
    else if (code_ == kExportDone && total_ == 0 && !new_files) code_ = kExportNothingNew;
    exported = static_cast<uint16_t>(std::min<int32_t>(total_, UINT16_MAX));
    mail_in_packet = mail_in_packet_;
    return code_;
  }

 private:
  PacketIdentity identity() const {
    PacketIdentity id;
    id.bbs_name = sys_.SystemName();
    id.bbs_location = in_.bbs_location;
    id.bbs_phone = in_.bbs_phone;
    id.sysop_name = in_.sysop_name;
    id.packet_serial = in_.packet_serial;
    id.bbs_id = in_.bbs_id;
    id.caller_name =
        (caller_name_ == "SYSOP" && in_.sysop_name_conversion) ? in_.sysop_name : caller_name_;
    id.door_name = in_.door_name;
    id.door_version = in_.door_version;
    id.host_version = sys_.I16(cfg::kVersion);
    id.extensions = in_.qwk_extensions;
    return id;
  }

  bool io_error() const {
    return messages_.Failed() || control_.Failed() || to_reader_.Failed() || personal_.Failed() ||
           index_failed_;
  }

  // A failed read of the host's files stops the packet there and is
  // returned; the work files close as they go.
  Status write_packet() {
    if (!control_.Create(kControlFileName)) {
      code_ = kExportControlFailed;
      return {};
    }
    const PacketIdentity id = identity();
    if (in_.qwk_extensions && !to_reader_.Create(kToReaderName)) {
      control_.Close();
      code_ = kExportControlFailed;
      return {};
    }
    TELMOR_TRY(LoadSubboardList(list_, sys_));
    WriteControlHead(control_, id, list_.Count());
    // A work file that cannot be made is an error of the export, not a
    // packet with nothing new in it.
    if (personal_.Create(kPersonalIndexName)) {
      out_.personal = &personal_;
      LastReadFile last_read;
      if (last_read.Create()) {
        TELMOR_TRY(walk_subboards(last_read));
        const bool kept = last_read.Finish();
        if (kept && !io_error()) TELMOR_TRY(scan_mail());
      } else {
        code_ = kExportMessagesFailed;
      }
    } else {
      code_ = kExportPersonalFailed;
    }
    if (!WriteDoorId(id)) code_ = kExportDoorIdFailed;
    if (!personal_.Finish()) code_ = kExportPersonalFailed;
    WriteControlTail(control_);
    if (!control_.Close()) code_ = kExportControlFailed;
    if (in_.qwk_extensions && !to_reader_.Close()) code_ = kExportControlFailed;
    return {};
  }

  Status walk_subboards(LastReadFile& last_read) {
    auto& list = list_.subboards;
    for (size_t i = 0; i < list.size(); ++i) {
      if (ScanCarrierLost(sys_)) break;
      SubboardEntry& e = list[i];
      WriteControlArea(control_, e.record_number, e.name);
      {
        BaseScope scope(sys_, list_, e.name, kAllBaseFiles);
        TELMOR_ASSIGN(const bool has_new, CallerHasNewMessages(scope, e, caller_, caller_name_));
        MessageBase& base = scope.Base();
        if (in_.qwk_extensions) to_reader_.WriteLine(ToReaderAreaLine(reader_area(scope, e)));
        if (has_new) TELMOR_TRY(scan_subboard(base, e, base.CurrentMember.record.LastRead(), last_read));
      }
      if (io_error()) break;
    }
    return {};
  }

  // The caller's standing in a subboard whose base the walk has opened (the
  // entry then holds the base's own access values): joined when he may read
  // it and is a member (the mail area is always his), read-only when he may
  // not post there. A base that did not open is listed with no standing.
  ReaderArea reader_area(BaseScope& scope, const SubboardEntry& e) const {
    ReaderArea a;
    a.conference = e.record_number;
    if (!scope.Opened()) return a;
    const bool mail = e.name == kMailArea;
    // The walk has looked the caller up wherever he may read, the mail area aside.
    a.subscribed = mail || (MayReadSubboard(&e, caller_) && scope.Base().CurrentMember.number != 0);
    a.read_only = !MayPostSubboard(e, caller_);
    a.private_only = mail;
    return a;
  }

  Status scan_subboard(MessageBase& base, const SubboardEntry& e, int32_t pointer,
                       LastReadFile& last_read) {
    ShowScanning(sys_, e.name, kNameColumns);
    IndexFile index;
    if (!index.Create(IndexFileName(e.record_number))) return {};
    SubboardScan scan;
    scan.last_read = pointer;
    scan.own_messages = in_.own_messages;
    scan.per_subboard = in_.per_subboard_limit;
    scan.room = static_cast<int32_t>(in_.packet_limit) - total_;
    const int32_t conference = e.record_number;
    BaseReader reader(base);
    auto take = [&](const MessageHeader& h) {
      return WriteQwkMessage(reader, ' ', h, conference, index, out_);
    };
    const Result<ScanResult> scanned = ScanNewMessages(reader, sys_, scan, caller_, take);
    if (!index.Finish()) index_failed_ = true;
    TELMOR_TRY(scanned);
    const ScanResult& r = scanned.Value();
    if (r.taken > 0 && !last_read.Append({conference, r.last_message})) index_failed_ = true;
    total_ += r.taken;
    ShowAreaCount(sys_, r.taken, kExportedSuffix);
    return {};
  }

  Status scan_mail() {
    const SubboardEntry* mail = FindSubboardEntry(list_, kMailArea);
    if (mail == nullptr || mail->name != kMailArea) return {};
    const int32_t conference = mail->record_number;
    BaseScope scope(sys_, list_, kMailArea, kAllBaseFiles);
    MessageBase& base = scope.Base();
    TELMOR_TRY(scope.Failure());
    bool member = false;
    if (scope.Opened()) {
      TELMOR_ASSIGN(member, FindCurrentMember(base, caller_name_));
    }
    if (member && base.CurrentMember.record.FirstMail() > 0) {
      ShowScanning(sys_, kMailArea, kNameColumns, false);
      IndexFile index;
      if (!index.Create(IndexFileName(conference))) {
        code_ = kExportMailIndexFailed;
      } else {
        const int32_t first = base.CurrentMember.record.FirstMail();
        BaseReader reader(base);
        auto take = [&](const MessageHeader& h) {
          return WriteQwkMessage(reader, '*', h, conference, index, out_);
        };
        const Result<int32_t> scanned = ScanMail(reader, first, take, mail_in_packet_);
        if (!index.Finish()) code_ = kExportMailIndexFailed;
        TELMOR_TRY(scanned);
        const int32_t n = scanned.Value();
        ShowAreaCount(sys_, n, kExportedSuffix);
        total_ += n;
      }
    }
    return {};
  }

  const SystemConfig& sys_;
  const ExportInputs& in_;
  const UserRecord& caller_;
  const std::string caller_name_;
  PacketFile messages_;
  PacketFile control_;
  PacketFile to_reader_;
  IndexFile personal_;
  QwkOutput out_;
  AreaList list_;  // the subboards, in the order they are scanned
  int32_t mail_in_packet_ = 0;
  bool index_failed_ = false;
  int32_t total_ = 0;
  int16_t code_ = kExportDone;
};

}  // namespace

Result<int16_t> ExportQwk(const SystemConfig& sys, const ExportInputs& in,
                          const UserRecord& caller, uint16_t& exported,
                          int32_t& mail_in_packet) {
  exported = 0;
  mail_in_packet = 0;
  QwkRun run(sys, in, caller);
  return run.Run(exported, mail_in_packet);
}

ExportInputs ExportInputsFor(const DoorState& s, const PacketLimit& limits) {
  ExportInputs in;
  in.bbs_id = s.config.BbsId;
  in.packet_serial = s.config.PacketSerial;
  in.door_name = s.ProgramName;
  in.door_version = s.VersionText;
  in.sysop_name = s.config.SysopName;
  in.bbs_phone = s.config.BbsPhone;
  in.bbs_location = s.config.BbsLocation;
  in.own_messages = s.settings.OwnMessages != 0;
  in.new_files_list = s.settings.NewFilesList != 0;
  in.sysop_name_conversion = s.config.SysopNameConversion;
  in.qwk_extensions = s.settings.QwkExtensionsOff == 0;
  in.per_subboard_limit = static_cast<uint16_t>(limits.per_subboard);
  in.packet_limit = static_cast<uint16_t>(limits.per_packet);
  return in;
}

}  // namespace telmor
