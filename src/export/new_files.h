// The new-files list NEWFILES.DAT: every file added to the BBS's file
// directories since the caller's previous call, newest first, per
// directory the caller may see.
//
// A file directory's own file (data path + name + ".SL2") is a tree-indexed
// shared record file. Its directory header follows the 12-byte shared
// header:
//   file off  size  field
//         12     4  tree root (not read here)
//         16     4  newest file entry, 0 = none
//         20     4  number of entries (not read here)
//         24     1  access level
//         25     4  read attributes
//         29    41  title, at most 40
// A file entry (one record):
//   off  size  field
//     0     1  status, FFh = free
//    13     4  next older file entry, 0 = none
//    17    13  file name, at most 12
//    30   164  description, length-prefixed
//   194     4  size value (shown divided by 8, as K)
//   204     3  date: year, month, day bytes
//   207     4  download count
//   214     1  flag, shown as "*" when not 0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/users.h"
#include "platform/bytes.h"
#include "platform/dates.h"

namespace telmor {

constexpr const char* kNewFilesName = "NEWFILES.DAT";
constexpr size_t kNewFilesBufferSize = 10001;
constexpr size_t kDirectoryHeaderOffset = 12;
constexpr size_t kDirectoryHeaderSize = 256;

namespace directory_header {  // offsets within the directory header
constexpr size_t kNewest = 4;
constexpr size_t kLevel = 12;
constexpr size_t kAttributes = 13;
constexpr size_t kTitle = 17, kTitleWidth = 41;
}  // namespace directory_header

namespace file_entry {  // offsets within a file entry
constexpr size_t kStatus = 0;
constexpr size_t kOlder = 13;
constexpr size_t kName = 17, kNameWidth = 13;
constexpr size_t kDescription = 30, kDescriptionWidth = 164;
constexpr size_t kSize = 194;
constexpr size_t kDate = 204;
constexpr size_t kDownloads = 207;
constexpr size_t kFlag = 214;
constexpr size_t kMinimumSize = 215;
}  // namespace file_entry

struct DirectoryHeader {
  int32_t newest = 0;
  uint8_t access_level = 0;
  uint32_t read_attributes = 0;
  std::string title;
};
DirectoryHeader DecodeDirectoryHeader(std::span<const uint8_t> header);

struct FileEntry {
  uint8_t status = 0;
  int32_t older = 0;
  std::string name;
  std::string description;
  int32_t size = 0;
  DateBytes date;
  int32_t downloads = 0;
  uint8_t flag = 0;
};
FileEntry DecodeFileEntry(std::span<const uint8_t> record);

// DayNumber(a) - DayNumber(b); -1 when either date is not valid. The
// difference is kept whole (a 16-bit result would wrap past 89 years).
int32_t CompareDates(const DateBytes& a, const DateBytes& b);

// Blank-padded on both sides to 80 columns, the smaller half on the left;
// a text of 80 or more stays as it is.
std::string Centred(std::string_view text);

// One file line of the list.
std::string NewFileLine(const FileEntry& e);

// Writes NEWFILES.DAT in the current directory and adds one to `count` per
// file listed. The file is erased again when nothing was listed or a write
// failed.
[[nodiscard]] Status WriteNewFilesList(const SystemConfig& config, const UserRecord& user,
                                       uint16_t& count);

// The engines' first step: when the caller wants the list and the system's
// new-files level is not above his file level, shows the "Scanning FILES"
// line, writes the list and shows its count. True when a file was listed.
[[nodiscard]] Result<bool> ListNewFilesIfWanted(const SystemConfig& config, bool wanted,
                                                const UserRecord& user);

}  // namespace telmor
