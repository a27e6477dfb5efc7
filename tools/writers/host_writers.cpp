/*
 * Creates the host's shared files from scratch: empty ones, name-keyed tree files, the user file
 * and the strings file. Tree files go through one path, in which an empty file is created, opened
 * as a shared file and filled by tree insertion in the order given; the user file only prepares
 * its records for it. The strings file has no shared header and is written directly as a length
 * table followed by the texts. The functions keep no state between calls.
 */
#include "writers/host_writers.h"

#include <algorithm>

#include "host/shared_file.h"
#include "host/system_strings.h"
#include "host/users.h"
#include "platform/dos_file.h"

namespace telmor {

bool CreateSharedFile(const std::string& posix_path, uint16_t record_size, int32_t data_start,
                      uint16_t field0) {
  // The header is copied to the front of head, which would be too small for it otherwise.
  if (data_start < static_cast<int32_t>(kSharedHeaderSize)) return false;
  // The space between the header and the first record is written as zeros. In a message base's
  // .HDR this covers the index tables, where 0 stands for an empty chain.
  Bytes head(static_cast<size_t>(data_start), 0);
  const Bytes header = EncodeSharedHeader({field0, record_size, data_start, 0});
  std::copy(header.begin(), header.end(), head.begin());
  DosFile f;
  if (f.Open(posix_path, OpenMode::kCreate) != kDosOk) return false;
  return f.WriteAt(0, head.data(), head.size()) == kDosOk;
}

Bytes NameKeyRecord(uint16_t record_size, std::string_view name) {
  Bytes r(record_size, 0);
  PutText(r, kNameKeyOffset, kNameKeyWidth, name);
  return r;
}

// Returns an empty list when the file can't be created or opened. After a failed insertion the
// list is shorter than records, so compare the sizes to learn whether all went in.
std::vector<int32_t> WriteTreeFile(const std::string& posix_path, uint16_t record_size,
                                   const std::vector<Bytes>& records, const KeyCompare& compare,
                                   int32_t data_start) {
  if (!CreateSharedFile(posix_path, record_size, data_start)) return {};
  SharedFile f;
  AssignShared(f, posix_path, posix_path);
  const Result<bool> opened = OpenShared(f);
  if (!opened.Ok() || !opened.Value()) return {};
  std::vector<int32_t> numbers;
  Bytes buf(record_size, 0);
  for (const Bytes& r : records) {
    // Cleared for each record so that a short one doesn't keep bytes of the one before: 100 bytes
    // in a 256-byte record leave 156 zeros. Longer records are cut.
    std::fill(buf.begin(), buf.end(), 0);
    std::copy_n(r.begin(), std::min<size_t>(r.size(), buf.size()), buf.begin());
    // A failed transfer ends the file there: the numbers so far come back.
    const Result<int32_t> n = TreeInsert(f, buf.data(), compare, 0);
    if (!n.Ok()) break;
    numbers.push_back(n.Value());
  }
  CloseShared(f);
  return numbers;
}

// Record numbers come back in the order of users. record_size must be large enough for the flags
// and both levels as well as the name.
std::vector<int32_t> WriteUserFile(const std::string& posix_path,
                                   const std::vector<UserSpec>& users, uint16_t record_size) {
  std::vector<Bytes> records;
  for (const UserSpec& u : users) {
    Bytes r = NameKeyRecord(record_size, u.name);
    PutU32(r, user::kFlags, u.flags);
    PutI16(r, user::kMessageLevel, u.message_level);
    PutI16(r, user::kFileLevel, u.file_level);
    records.push_back(std::move(r));
  }
  return WriteTreeFile(posix_path, record_size, records);
}

// The texts have no separators: each one starts at the sum of the lengths before it. Strings 1
// "AB" and 3 "XYZ" give lengths 2, 0, 3 and the text "ABXYZ". Keys outside 1 to kSystemStringCount
// are ignored.
bool WriteStringsFile(const std::string& posix_path, const std::map<int, std::string>& strings) {
  Bytes table(kStringsTableSize, 0);
  std::string texts;
  for (int i = 1; i <= kSystemStringCount; ++i) {
    auto it = strings.find(i);
    if (it == strings.end()) continue;
    // A length has one byte in the table, so longer texts are cut to 255.
    const std::string text = it->second.substr(0, 255);
    table[static_cast<size_t>(i - 1)] = static_cast<uint8_t>(text.size());
    texts += text;
  }
  DosFile f;
  if (f.Open(posix_path, OpenMode::kCreate) != kDosOk) return false;
  if (f.WriteAt(0, table.data(), table.size()) != kDosOk) return false;
  return texts.empty() || f.WriteAt(static_cast<int64_t>(table.size()), texts.data(), texts.size()) == kDosOk;
}

}  // namespace telmor
