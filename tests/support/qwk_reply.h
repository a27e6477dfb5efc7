// Reply packets as offline readers write them, for tests: BBSID.MSG in
// 128-byte blocks (block 0 the BBS id, then per reply a header block and
// its text with lines ended by E3h), zipped into BBSID.REP with Info-ZIP.
#pragma once

#include <string>
#include <vector>

namespace telmor::test {

struct QwkReply {
  int conference = 0;
  std::string to = "ALL";
  std::string from = "FIRST CALLER";
  std::string subject = "A reply";
  int reference = 0;
  bool is_private = false;
  std::string date = "12-22-26";
  std::string time = "21:05";
  std::vector<std::string> lines;
};

std::string QwkReplyFile(const std::string& bbs_id, const std::vector<QwkReply>& replies);

// Writes dir/<bbs_id>.MSG and packs it into `archive` (a path); the .MSG is
// removed again. True when zip succeeded.
bool WriteReplyArchive(const std::string& dir, const std::string& archive, const std::string& bbs_id,
                       const std::vector<QwkReply>& replies);

}  // namespace telmor::test
