// LASTREAD.TLM: no header, a sequence of 8-byte entries in the order of the
// subboard list, at most one per subboard:
//   off  size  field
//     0     4  subboard: conference number (SUBBOARD.SL2 record), signed
//     4     4  last message of it the export dealt with, signed
#include "export/last_read.h"

#include "host/area_list.h"
#include "host/members.h"
#include "host/message_base.h"
#include "platform/file_system.h"

namespace telmor {
namespace {

constexpr size_t kSubboard = 0;
constexpr size_t kLastMessage = 4;
constexpr const char* kMailArea = "MAIL";

std::string path_in(const std::string& directory) {
  if (directory.empty()) return kLastReadFileName;
  return directory + "/" + kLastReadFileName;
}

// Makes the caller's member record in the base the scope opened current;
// false when the base did not open or the caller is no member.
Result<bool> open_as_member(BaseScope& scope, const std::string& caller_name) {
  TELMOR_TRY(scope.Failure());
  if (!scope.Opened()) return false;
  return FindCurrentMember(scope.Base(), caller_name);
}

// Every message of the caller's mail chain still unread, up to the last one
// the packet holds (`in_packet`), gets read count 1; the header is read again under the
// header file's lock, so a count another node changed meanwhile is not lost.
Status mark_mail_read(MessageBase& base, int32_t first_mail, int32_t in_packet) {
  if (in_packet == 0) return {};
  SharedFile& headers = base.header_file;
  MessageChain chain(base, ChainLink::kMail, first_mail, 0);
  MessageHeader h;
  for (;;) {
    TELMOR_ASSIGN(const int32_t n, chain.Next(h));
    if (n == 0) break;
    if (h.read_count != 0 || h.number > in_packet) continue;
    const SharedLock lock(headers);
    TELMOR_TRY(lock.Failure());
    if (!lock.Held()) continue;
    MessageHeader again;
    TELMOR_TRY(ReadHeaderRecord(base, n, again));
    if (again.read_count == 0) {
      again.read_count = 1;
      TELMOR_TRY(WriteHeaderRecord(base, n, again));
    }
  }
  return {};
}

}  // namespace

LastReadEntry DecodeLastReadEntry(std::span<const uint8_t> b) {
  return {GetI32(b, kSubboard), GetI32(b, kLastMessage)};
}

Bytes EncodeLastReadEntry(const LastReadEntry& e) {
  Bytes b(kLastReadEntrySize, 0);
  PutI32(b, kSubboard, e.subboard);
  PutI32(b, kLastMessage, e.last_message);
  return b;
}

bool LastReadFile::Create(const std::string& directory) {
  path_ = path_in(directory);
  count_ = 0;
  failed_ = false;
  return file_.Open(path_, OpenMode::kCreate) == kDosOk;
}

bool LastReadFile::Append(const LastReadEntry& e) {
  const Bytes b = EncodeLastReadEntry(e);
  if (!file_.IsOpen() || file_.WriteAt(static_cast<int64_t>(count_ * kLastReadEntrySize),
                                       b.data(), b.size()) != kDosOk) {
    failed_ = true;
    return false;
  }
  ++count_;
  return true;
}

bool LastReadFile::Finish() {
  if (!file_.IsOpen()) return false;
  file_.Close();
  if (count_ == 0 && RemoveFile(path_) != kDosOk) return false;
  return !failed_;
}

bool ReadLastReadFile(const std::string& path, std::vector<LastReadEntry>& entries) {
  entries.clear();
  DosFile f;
  if (f.Open(path, OpenMode::kReadOnly) != kDosOk) return false;
  int e = kDosOk;
  const int64_t size = f.Size(&e);
  if (e != kDosOk) return false;
  Bytes b(kLastReadEntrySize, 0);
  for (int64_t at = 0; at + static_cast<int64_t>(kLastReadEntrySize) <= size;
       at += kLastReadEntrySize) {
    if (f.ReadAt(at, b.data(), b.size()) != kDosOk) return false;
    entries.push_back(DecodeLastReadEntry(b));
  }
  return true;
}

Status ApplyLastReadEntries(const SystemConfig& config, const UserRecord& caller,
                            const std::vector<LastReadEntry>& entries, int32_t mail_in_packet,
                            PointerMove move) {
  AreaList list;
  TELMOR_TRY(LoadSubboardList(list, config));
  const std::string name = caller.Name();
  // One pass in list order: an entry is matched only by a subboard after
  // the previous match, and the walk ends once the last entry is applied.
  size_t next = 0;
  for (const SubboardEntry& s : list.subboards) {
    if (next >= entries.size()) break;
    if (s.record_number != entries[next].subboard) continue;
    {
      BaseScope scope(config, list, s.name, kAllBaseFiles);
      TELMOR_ASSIGN(const bool member, open_as_member(scope, name));
      if (member) {
        const int32_t value = entries[next].last_message;
        TELMOR_TRY(SetLastRead(scope.Base(), value, move));
      }
    }
    ++next;
  }
  const SubboardEntry* mail = FindSubboardEntry(list, kMailArea);
  if (mail == nullptr || mail->name != kMailArea) return {};
  BaseScope scope(config, list, mail->name, kAllBaseFiles);
  MessageBase& base = scope.Base();
  TELMOR_ASSIGN(const bool member, open_as_member(scope, name));
  if (member && base.CurrentMember.record.FirstMail() > 0)
    return mark_mail_read(base, base.CurrentMember.record.FirstMail(), mail_in_packet);
  return {};
}

Status UpdateLastReadPointers(const SystemConfig& config, const UserRecord& caller,
                              int32_t mail_in_packet, const std::string& directory) {
  const std::string path = path_in(directory);
  // A pointer file that is there but cannot be read says nothing of what the
  // packet held: then no pointer moves and the mail stays unread. Mail goes
  // on even without the file: a packet of private mail alone writes no
  // LASTREAD.TLM, and its mail would otherwise be offered again.
  std::vector<LastReadEntry> entries;
  if (RegularFileExists(path)) {
    if (!ReadLastReadFile(path, entries)) return {};
    RemoveFile(path);
  }
  return ApplyLastReadEntries(config, caller, entries, mail_in_packet, PointerMove::kAsGiven);
}

}  // namespace telmor
