// The host's lists of message areas (SUBBOARD.SL2) and file areas
// (FILEDIR.SL2), loaded into memory in name order. A list is an object its
// user loads and owns; it holds one kind at a time: loading one kind
// discards the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/users.h"
#include "platform/bytes.h"

namespace telmor {

struct BaseHeader;

// An area's attribute set: attribute i (0..31) is bit i mod 8 of byte i div 8.
using AttributeSet = uint32_t;

struct AreaEntry {
  std::string name;       // at most 8 characters; the list's key
  std::string data_path;  // the directory of the area's own files, ending with "\"
  std::string title;
  int16_t access_level = 0;
  AttributeSet read_attributes = 0;
  int32_t record_number = 0;  // a subboard's conference number in every packet
};

struct SubboardEntry : AreaEntry {
  AttributeSet write_attributes = 0;
  std::string moderator;  // exempt from the posting and join checks
};

struct DirectoryEntry : AreaEntry {};

// A SUBBOARD.SL2 or FILEDIR.SL2 record (the layout is in area_list.cpp):
// decoded as record number n, or encoded into a record of `record_size`
// bytes with its tree links 0.
SubboardEntry DecodeSubboardRecord(std::span<const uint8_t> record, int32_t n);
DirectoryEntry DecodeDirectoryRecord(std::span<const uint8_t> record, int32_t n);
Bytes EncodeSubboardRecord(const SubboardEntry& e, uint16_t record_size);
Bytes EncodeDirectoryRecord(const DirectoryEntry& e, uint16_t record_size);

enum class AreaKind { kNone, kSubboards, kDirectories };

struct AreaList {
  AreaKind kind = AreaKind::kNone;
  std::vector<SubboardEntry> subboards;      // filled when kind is kSubboards
  std::vector<DirectoryEntry> directories;   // filled when kind is kDirectories
  size_t Count() const { return subboards.size() + directories.size(); }
};

// Fill the list from the data directory's SUBBOARD.SL2 or FILEDIR.SL2, in
// the tree's key order. A file that does not open gives an empty list; a
// failed transfer is returned (the list then holds what was read before).
// Entries stay valid until the list's next load or free.
[[nodiscard]] Status LoadSubboardList(AreaList& list, const SystemConfig& config);
[[nodiscard]] Status LoadDirectoryList(AreaList& list, const SystemConfig& config);
void FreeAreaList(AreaList& list);

// The entry of the loaded list for a key, compared exactly and
// case-sensitively: first the entries whose name begins with the key (an
// exact name wins over the first such entry in list order), then the first
// entry whose name holds the key anywhere. Null when none matches.
const AreaEntry* FindListEntry(AreaList& list, std::string_view key);
// The same search, typed; null when the loaded list is of the other kind.
SubboardEntry* FindSubboardEntry(AreaList& list, std::string_view key);
DirectoryEntry* FindDirectoryEntry(AreaList& list, std::string_view key);

// The caller may read the subboard: its level is not above the caller's
// message level and the caller holds each of its read attributes, or the
// caller's level is 254 or more. False for no entry.
bool MayReadSubboard(const SubboardEntry* entry, const UserRecord& user);

// The caller may post into the subboard: his level is 254 or more, he is
// its moderator, or it is "MAIL"; otherwise his level reaches the
// subboard's, he holds each of its write attributes, and it is not
// "BULLETIN".
bool MayPostSubboard(const SubboardEntry& entry, const UserRecord& user);

// The values of a base's own header, or a directory file's, rule for that
// entry once the file has been opened.
void RefreshSubboardEntry(AreaList& list, std::string_view name, const BaseHeader& header);
void RefreshDirectoryEntry(AreaList& list, std::string_view name, std::string_view title,
                           uint8_t access_level, AttributeSet read_attributes);

}  // namespace telmor
