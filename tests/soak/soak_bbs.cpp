/*
 * Builds the shared BBS through the fixture and reads its bases back from the raw bytes of their
 * files. The constructor fills the fixture in memory, writes it once, then adds a door directory
 * for each caller. ReadBase and MemberPointer walk fixed-size records from a start offset held
 * near the front of the file, using little-endian readers that give zero or empty text past its
 * end.
 */
#include "soak_bbs.h"

#include "host/message_records.h"
#include "support/scratch.h"

namespace telmor::test {
namespace {

// The bytes 2C 01 00 00 give 300. The top byte is widened to unsigned before its shift, since 0x80
// or more would not fit an int there.
int32_t i32_at(const std::string& s, size_t off) {
  if (off + 4 > s.size()) return 0;
  return static_cast<int32_t>(static_cast<uint8_t>(s[off]) | static_cast<uint8_t>(s[off + 1]) << 8 |
                              static_cast<uint8_t>(s[off + 2]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[off + 3])) << 24);
}

uint16_t u16_at(const std::string& s, size_t off) {
  return off + 2 > s.size() ? 0 : static_cast<uint16_t>(static_cast<uint8_t>(s[off]) | static_cast<uint8_t>(s[off + 1]) << 8);
}

// A length byte comes first and width includes it, so a 41-byte field yields at most 40 characters
// whatever its length byte says.
std::string text_at(const std::string& s, size_t off, size_t width) {
  if (off >= s.size()) return {};
  size_t len = std::min<size_t>(static_cast<uint8_t>(s[off]), width - 1);
  return s.substr(off + 1, std::min(len, s.size() - off - 1));
}

}  // namespace

std::string CallerName(int n) { return "CALLER " + std::to_string(n); }

SoakBbs::SoakBbs(int system_nodes) {
  std::vector<std::string> callers;
  for (int n = 1; n <= kSoakNodes; ++n) callers.push_back(CallerName(n));
  f.AddNodeBoards(callers);
  f.config.nodes = system_nodes;
  f.config.data_dir = "C:\\DATA\\";
  f.Write();
  // Record numbers as the writers gave them: users in order from 1, areas
  // in the order added.
  for (int n = 0; n <= kSoakNodes; ++n) user_record.push_back(n + 1);
  conference = {{"GENERAL", 1}, {"TECH", 2}, {"MAIL", 3}};
  // Node numbers wrap: with two system nodes, doors 1 to 4 run as nodes 1, 2, 1, 2. Each call
  // copies config, so nodes and data_dir must be set before this loop.
  for (int n = 1; n <= kSoakNodes; ++n)
    f.WriteNodeFiles(NodeDir(n), (n - 1) % system_nodes + 1, user_record[static_cast<size_t>(n)],
                     DownloadDir(n), UploadDir(n));
}

std::map<std::string, std::string> SoakBbs::Env() const {
  return {{"SLBBS_RESIDENT", "1"}, {"SLBBS_DRIVE_C", f.home}, {"SLBBS", ""}, {"LANG", "C"}};
}

BaseCounts ReadBase(const std::string& stem) {
  BaseCounts c;
  const std::string hdr = ReadFile(stem + ".HDR");
  if (hdr.size() >= static_cast<size_t>(kBaseHeaderOffset + kBaseHeaderSize)) {
    const BaseHeader h = DecodeBaseHeader(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(hdr.data()) + kBaseHeaderOffset, kBaseHeaderSize));
    c.message_count = h.message_count;
  }
  c.last_number = i32_at(hdr, 12 + 87);
  const uint16_t size = u16_at(hdr, 2);
  const int32_t start = i32_at(hdr, 4);
  // A record size of zero would keep the loop below from advancing.
  if (size == 0 || start <= 0) return c;
  for (size_t at = static_cast<size_t>(start); at + size <= hdr.size(); at += size) {
    if (static_cast<uint8_t>(hdr[at]) == 0xFF) continue;
    c.subjects[text_at(hdr, at + 81, 41)] += 1;
  }
  return c;
}

std::optional<int32_t> MemberPointer(const std::string& stem, const std::string& name) {
  const std::string mbr = ReadFile(stem + ".MBR");
  const uint16_t size = u16_at(mbr, 2);
  const int32_t start = i32_at(mbr, 4);
  if (size == 0 || start <= 0) return std::nullopt;
  for (size_t at = static_cast<size_t>(start); at + size <= mbr.size(); at += size) {
    if (static_cast<uint8_t>(mbr[at]) == 0xFF) continue;
    // The first live record with exactly this name decides.
    if (text_at(mbr, at + 17, 26) == name) return i32_at(mbr, at + 49);
  }
  return std::nullopt;
}

}  // namespace telmor::test
