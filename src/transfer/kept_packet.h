// The kept packet: a packet whose transfer failed or was cut keeps its
// archive, byte for byte, in the caller's holding place, with a record of
// what it needs to move his pointers and mark his mail once it arrives. At
// his next Download it goes out again under the same name, so a receiver
// holding its first part can go on where the line dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/last_read.h"
#include "transfer/holding_place.h"

namespace telmor {

constexpr const char* kKeptRecordName = "KEPT.TLM";

struct KeptPacket {
  std::string name;          // the archive's name, as it was sent
  int64_t size = 0;          // its bytes
  uint32_t crc = 0;          // CRC-32 of them
  int32_t mail_in_packet = 0;  // the highest number of the caller's mail in it (0: none)
  bool pointers_readable = true;  // false: LASTREAD.TLM was there but unreadable
  std::string caller;        // the caller's name as the user file held it
  std::vector<LastReadEntry> pointers;  // as LASTREAD.TLM held them
};

// The record's bytes and back; nullopt for a record that is cut short or
// names no plain file.
Bytes EncodeKeptRecord(const KeptPacket& k);
std::optional<KeptPacket> DecodeKeptRecord(const Bytes& b);

// CRC-32 and size of a file; false when it cannot be read.
bool ArchiveChecksum(const std::string& path, int64_t& size, uint32_t& crc);

// Moves the archive at `archive` into the holding place and writes its
// record, with the pointer entries of `lastread` (a missing file: none),
// the mail figure and the caller's name. Any packet kept before is
// replaced. False when it could not be kept; nothing of it is held then.
bool KeepPacket(const HoldingPlace& place, const std::string& archive, const std::string& lastread,
                int32_t mail_in_packet, const std::string& caller);
// The kept packet, when its record and archive are there, agree with each
// other, were kept for this caller (by his name in the user file) and are
// younger than the limit at `now`. Whatever else is found of one (a stale
// record, an archive changed or cut, a record without its archive, one
// kept for the account that had his record number before) is deleted.
std::optional<KeptPacket> FindKeptPacket(const HoldingPlace& place, const std::string& caller,
                                         int64_t now);
// Deletes the kept packet's archive and record.
void DropKeptPacket(const HoldingPlace& place, const std::string& name);

}  // namespace telmor
