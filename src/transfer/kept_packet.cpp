// KEPT.TLM, the record of the kept packet:
//   off  size  field
//     0    13  archive name (text, max 12)
//    13     4  archive size, bytes (signed)
//    17     4  CRC-32 of the archive
//    21     4  highest number of the caller's mail in the packet, 0 none (signed)
//    25     1  1 = the packet's LASTREAD.TLM could not be read: no pointer moves
//    26    26  the caller's name as the user file holds it (text, max 25)
//    52     2  count n of pointer entries
//    54    8n  pointer entries, laid out as in LASTREAD.TLM
#include "transfer/kept_packet.h"

#include <cstdio>

#include "platform/dos_file.h"
#include "platform/file_system.h"
#include "platform/serial/crc.h"

namespace telmor {
namespace {

constexpr size_t kName = 0, kNameW = 13;
constexpr size_t kSize = 13;
constexpr size_t kCrc = 17;
constexpr size_t kMail = 21;
constexpr size_t kUnreadable = 25;
constexpr size_t kCaller = 26, kCallerW = 26;
constexpr size_t kCount = 52;
constexpr size_t kEntries = 54;
constexpr size_t kMaxEntries = 0xFFFF;

bool read_whole(const std::string& path, Bytes& out) {
  DosFile f;
  if (f.Open(path, OpenMode::kReadOnly) != kDosOk) return false;
  int e = kDosOk;
  const int64_t size = f.Size(&e);
  if (e != kDosOk || size < 0 || size > static_cast<int64_t>(kEntries + 8 * kMaxEntries)) return false;
  out.assign(static_cast<size_t>(size), 0);
  return out.empty() || f.ReadAt(0, out.data(), out.size()) == kDosOk;
}

// Written beside its place and renamed over it: a record is there whole
// or not at all.
bool write_whole(const std::string& path, const Bytes& data) {
  const std::string tmp = path + ".NEW";
  DosFile f;
  if (f.Open(tmp, OpenMode::kCreate) != kDosOk) return false;
  bool ok = f.WriteAt(0, data.data(), data.size()) == kDosOk;
  f.Commit();
  f.Close();
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    RemoveFile(tmp);
    return false;
  }
  return true;
}

// The record as it stands, when it is a regular file that decodes.
std::optional<KeptPacket> read_record(const HoldingPlace& place) {
  const std::string record = place.PathOf(kKeptRecordName);
  Bytes raw;
  if (record.empty() || LinkStatusOf(record).kind != FileKind::kRegular || !read_whole(record, raw))
    return std::nullopt;
  return DecodeKeptRecord(raw);
}

void drop_all(const HoldingPlace& place, const std::string& name) {
  if (!name.empty() && !place.PathOf(name).empty()) RemoveFile(place.PathOf(name));
  RemoveFile(place.PathOf(kKeptRecordName));
}

}  // namespace

Bytes EncodeKeptRecord(const KeptPacket& k) {
  const size_t n = k.pointers.size() < kMaxEntries ? k.pointers.size() : kMaxEntries;
  Bytes b(kEntries + 8 * n, 0);
  PutText(b, kName, kNameW, k.name);
  PutI32(b, kSize, static_cast<int32_t>(k.size));
  PutU32(b, kCrc, k.crc);
  PutI32(b, kMail, k.mail_in_packet);
  PutU8(b, kUnreadable, k.pointers_readable ? 0 : 1);
  PutText(b, kCaller, kCallerW, k.caller);
  PutU16(b, kCount, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const Bytes e = EncodeLastReadEntry(k.pointers[i]);
    std::copy(e.begin(), e.end(), b.begin() + static_cast<long>(kEntries + 8 * i));
  }
  return b;
}

std::optional<KeptPacket> DecodeKeptRecord(const Bytes& b) {
  if (b.size() < kEntries) return std::nullopt;
  KeptPacket k;
  k.name = GetText(b, kName, kNameW);
  k.size = GetI32(b, kSize);
  k.crc = GetU32(b, kCrc);
  k.mail_in_packet = GetI32(b, kMail);
  k.pointers_readable = GetU8(b, kUnreadable) == 0;
  k.caller = GetText(b, kCaller, kCallerW);
  const size_t n = GetU16(b, kCount);
  if (b.size() < kEntries + 8 * n || k.size < 0) return std::nullopt;
  if (k.name.empty() || k.name == "." || k.name == ".." ||
      k.name.find_first_of("/\\") != std::string::npos)
    return std::nullopt;
  for (size_t i = 0; i < n; ++i)
    k.pointers.push_back(DecodeLastReadEntry(std::span<const uint8_t>(b).subspan(kEntries + 8 * i, 8)));
  return k;
}

bool ArchiveChecksum(const std::string& path, int64_t& size, uint32_t& crc) {
  DosFile f;
  if (f.Open(path, OpenMode::kReadOnly) != kDosOk) return false;
  int e = kDosOk;
  size = f.Size(&e);
  if (e != kDosOk || size < 0) return false;
  uint32_t run = serial::kCrc32Start;
  Bytes buf(64 * 1024);
  for (int64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(size - at < static_cast<int64_t>(buf.size()) ? size - at
                                                                                        : static_cast<int64_t>(buf.size()));
    if (f.ReadAt(at, buf.data(), want) != kDosOk) return false;
    run = serial::Crc32Run({buf.data(), want}, run);
    at += static_cast<int64_t>(want);
  }
  crc = ~run;
  return true;
}

bool KeepPacket(const HoldingPlace& place, const std::string& archive, const std::string& lastread,
                int32_t mail_in_packet, const std::string& caller) {
  KeptPacket k;
  k.caller = caller;
  k.name = archive.substr(archive.find_last_of('/') + 1);
  k.mail_in_packet = mail_in_packet;
  const std::string held = place.PathOf(k.name);
  if (held.empty() || k.name.size() >= kNameW || !place.Make()) return false;
  if (RegularFileExists(lastread)) k.pointers_readable = ReadLastReadFile(lastread, k.pointers);
  if (!ArchiveChecksum(archive, k.size, k.crc) || k.size > INT32_MAX) return false;
  // Whatever was held before goes: one kept packet per caller.
  const std::optional<KeptPacket> old = read_record(place);
  drop_all(place, old ? old->name : "");
  if (std::rename(archive.c_str(), held.c_str()) != 0) return false;
  if (!write_whole(place.PathOf(kKeptRecordName), EncodeKeptRecord(k))) {
    RemoveFile(held);
    return false;
  }
  return true;
}

std::optional<KeptPacket> FindKeptPacket(const HoldingPlace& place, const std::string& caller,
                                         int64_t now) {
  const std::string record = place.PathOf(kKeptRecordName);
  if (record.empty() || LinkStatusOf(record).kind == FileKind::kMissing) return std::nullopt;
  const std::optional<KeptPacket> k = read_record(place);
  // A record number of the user file passes to a new caller once the old
  // account is gone: what the old one was sent is not the new one's.
  if (k && k->caller == caller && place.Fresh(kKeptRecordName, now) && place.Fresh(k->name, now)) {
    int64_t size = 0;
    uint32_t crc = 0;
    if (ArchiveChecksum(place.PathOf(k->name), size, crc) && size == k->size && crc == k->crc) return k;
  }
  drop_all(place, k ? k->name : "");
  return std::nullopt;
}

void DropKeptPacket(const HoldingPlace& place, const std::string& name) { drop_all(place, name); }

}  // namespace telmor
