// The ZIP reader: unpacks a reply archive into one directory.
//
// Every member lands in the target directory under its base name only
// (base_name.h). Skipped, with the archive otherwise unpacked: members whose
// stored name is absolute ("/x", "\x", "C:x") or holds a ".." part, names
// the base-name rule refuses (control characters, empty), DOS device names,
// directories, symbolic links and other special files, and members whose
// name already exists in the target directory (nothing there is replaced or
// followed: files are created with O_CREAT|O_EXCL|O_NOFOLLOW).
//
// Trailing 1Ah bytes after the end-of-central-directory record (an XMODEM
// receiver pads the file to its block size) are cut off before reading.
//
// Status codes (ZipStatus, shown to the caller as "Error UnZipping NAME - n"):
//   0  all members unpacked or skipped
//   1  the archive file cannot be opened or read (missing, no permission)
//   2  not a ZIP archive (no end-of-central-directory record)
//   3  damaged archive: truncated or inconsistent directory, a member's data
//      cut short, invalid compressed data, a CRC or size mismatch
//   4  the archive holds no member at all
//   5  a member uses a compression method or an encryption we cannot read
//   6  a member is over 32 MiB unpacked
//   7  the members to unpack are over 64 MiB in all (or the archive file is)
//   8  a member cannot be written into the target directory (disk full,
//      no permission, target directory missing)
// Sizes are checked against the central directory before anything is
// written, and again against the bytes actually unpacked. On a non-zero
// status the member being written is removed; members unpacked before it
// stay and are listed in the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telmor {

enum ZipStatus : int {
  kZipOk = 0,
  kZipCannotOpen = 1,
  kZipNotArchive = 2,
  kZipDamaged = 3,
  kZipNoMember = 4,
  kZipUnsupported = 5,
  kZipMemberTooLarge = 6,
  kZipArchiveTooLarge = 7,
  kZipWriteFailed = 8,
};

inline constexpr uint64_t kZipMaxMemberSize = 32ull << 20;
inline constexpr uint64_t kZipMaxTotalSize = 64ull << 20;

struct ZipSkipped {
  std::string name;    // the member's stored name, as raw bytes
  std::string reason;  // "unsafe name", "device name", "directory", "link", "special file", "exists"
};

struct ZipReport {
  std::vector<std::string> extracted;  // names written into the target directory
  std::vector<ZipSkipped> skipped;
  std::string detail;  // on a non-zero status: what failed, naming the member
};

// Unpacks the archive file `archive` into `target_dir`. Returns the status.
int ZipExtractAll(const std::string& archive, const std::string& target_dir, ZipReport* report);

// The same for an archive already in memory.
int ZipExtractBytes(const std::string& bytes, const std::string& target_dir, ZipReport* report);

// A short English text for a status ("not a ZIP archive").
const char* ZipStatusText(int status);

}  // namespace telmor
