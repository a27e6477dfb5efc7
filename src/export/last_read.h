// The caller's place in each subboard moves only after a packet has reached
// him. The export notes, per subboard that gave messages, the number it read
// up to in the work file LASTREAD.TLM; after a successful transfer
// UpdateLastReadPointers copies those numbers into the member records and
// marks the caller's new mail as read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/members.h"
#include "host/users.h"
#include "platform/bytes.h"
#include "platform/dos_file.h"

namespace telmor {

constexpr const char* kLastReadFileName = "LASTREAD.TLM";
constexpr size_t kLastReadEntrySize = 8;

struct LastReadEntry {
  int32_t subboard = 0;      // the subboard's conference number (its SUBBOARD.SL2 record)
  int32_t last_message = 0;  // the last message of it the export dealt with
};

LastReadEntry DecodeLastReadEntry(std::span<const uint8_t> bytes);
Bytes EncodeLastReadEntry(const LastReadEntry& e);

// The writing side, for the export drivers: created empty (replacing an old
// file), one entry appended per subboard that gave messages, and at the end
// closed, or erased when no entry was written.
class LastReadFile {
 public:
  // `directory` empty: the current directory.
  bool Create(const std::string& directory = "");
  bool Append(const LastReadEntry& e);
  // False when closing or erasing failed.
  bool Finish();
  size_t Count() const { return count_; }
  const std::string& Path() const { return path_; }

 private:
  DosFile file_;
  std::string path_;
  size_t count_ = 0;
  bool failed_ = false;
};

// The entries of a LASTREAD.TLM; false when it cannot be read. A part of an
// entry at the end is ignored.
bool ReadLastReadFile(const std::string& path, std::vector<LastReadEntry>& entries);

// Applies pointer entries, as UpdateLastReadPointers applies those of its
// file (kAsGiven: as the export noted them; kForwardOnly for a packet that
// reaches the caller late, so a pointer he has moved on since stays), then
// marks the caller's mail up to `mail_in_packet` read.
[[nodiscard]] Status ApplyLastReadEntries(const SystemConfig& config, const UserRecord& caller,
                                          const std::vector<LastReadEntry>& entries,
                                          int32_t mail_in_packet, PointerMove move);

// Applies LASTREAD.TLM of `directory` (empty: the current directory) to the
// caller's member records in one pass over the subboard list, erases it,
// and marks the caller's unread mail read (read count 1). The mail step runs
// also when there is no LASTREAD.TLM: a packet of mail alone leaves none.
// `mail_in_packet` is what the export reported of the caller's mail: the
// highest number of the letters it took (0: none). Only mail up to it is
// marked read; a letter another node posts while the packet is on its way is
// newer and waits for the next packet.
// A failed transfer of the host's files stops the update and is returned.
[[nodiscard]] Status UpdateLastReadPointers(const SystemConfig& config, const UserRecord& caller,
                                            int32_t mail_in_packet,
                                            const std::string& directory = "");

}  // namespace telmor
