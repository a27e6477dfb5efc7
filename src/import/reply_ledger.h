// The ledger of posted replies: for every caller, a digest of each reply the
// door has posted for him (its conference, To, Subject and text), so that a
// reply packet uploaded again, or an import retried after it stopped part
// way, posts only what is not in the bases yet. One file in the door's
// directory, TELMOR.LDG, shared by every node.
//
//   off  size  field
//     0     4  signature "TLDG"
//     4     2  version, 1
//     6     2  entry size, 24
//     8     8  (0)
//    16   ...  entries of 24 bytes, in the order they were entered:
//                0   4  caller: his record number in the user file (signed)
//                4   4  posted: seconds since 1970 (unsigned)
//                8  16  digest: the first 16 bytes of the SHA-256 of the reply
// A trailing part of an entry (a write cut short) is no entry.
//
// Locks, open-file-description locks on the ledger itself:
//   bytes 0..15        shared while the entries are read, exclusive while one
//                      is added or the file is compacted;
//   byte 2^32 + caller exclusive for as long as that caller's import runs, so
//                      two nodes never import for one caller at once (held
//                      on no byte of the file: locks past its end are fine).
//
// Bounds: an entry older than 30 days is dropped, and so are the oldest of a
// caller beyond 8192 entries and the oldest of all beyond 131072; the file
// is compacted in place, front to back, so a compaction cut short leaves
// entries twice or stale ones, never loses a live one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "import/reply_blocks.h"
#include "platform/dos_file.h"

namespace telmor {

constexpr const char* kReplyLedgerName = "TELMOR.LDG";
constexpr int64_t kLedgerMaxAgeSeconds = 30 * 24 * 3600;
constexpr size_t kLedgerCallerEntries = 8192;
constexpr size_t kLedgerEntries = 131072;
constexpr size_t kLedgerHeaderSize = 16;
constexpr size_t kLedgerEntrySize = 24;

using ReplyDigest = std::array<uint8_t, 16>;

// The digest of a reply as the ledger keeps it: its conference number, To,
// Subject and its text (cut at a 0 byte, trailing bytes 0..32 removed, so
// the padding of its last block does not count).
ReplyDigest DigestOfReply(int32_t conference, std::string_view to, std::string_view subject,
                          std::string_view raw_text);

enum class LedgerOpen {
  kOpen,    // open, the caller's lock held
  kBusy,    // another node is importing for this caller
  kFailed,  // the file cannot be opened, created, locked or read
};

class ReplyLedger {
 public:
  ReplyLedger() = default;
  ~ReplyLedger() { Close(); }
  ReplyLedger(const ReplyLedger&) = delete;
  ReplyLedger& operator=(const ReplyLedger&) = delete;

  // Opens (or creates) the ledger at `path` for the caller and takes his
  // lock, waiting up to `caller_wait_ms` for another node to finish his
  // import. `now` (seconds since 1970) stamps what is entered and decides
  // which entries have expired. A file whose header is not a ledger's is
  // started afresh (Restarted() says so).
  LedgerOpen Open(const std::string& path, int32_t caller, int64_t now, int64_t caller_wait_ms = 10000);
  bool IsOpen() const { return ready_; }
  bool Restarted() const { return restarted_; }
  const std::string& Path() const { return file_.Path(); }

  bool Contains(const ReplyDigest& d) const;
  // Adds the digest at the end of the file; the DOS error when it cannot be
  // written (0 on success).
  int Enter(const ReplyDigest& d);
  // Compacts the file when enough of it is past the bounds, releases the
  // caller's lock and closes it.
  void Close();

 private:
  struct DigestHash {
    size_t operator()(const ReplyDigest& d) const;
  };

  DosFile file_;
  int32_t caller_ = 0;
  int64_t now_ = 0;
  bool caller_locked_ = false;
  bool ready_ = false;  // opened, the caller's lock held
  bool restarted_ = false;
  std::unordered_set<ReplyDigest, DigestHash> posted_;
};

}  // namespace telmor
