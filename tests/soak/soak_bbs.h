// One BBS of eight nodes for the soak and the kill test: callers CALLER 1 to
// CALLER 8, each at his own node with its own door directory (NODEn: its
// CONFIG.SL2, TELMOR.CFG and TELMOR.USR, download directory DLn and upload
// directory ULn), and the subboards GENERAL, TECH and MAIL whose bases all
// nodes share. Host paths are written on drive C:, mapped to the BBS home.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"

namespace telmor::test {

constexpr int kSoakNodes = 8;

struct SoakBbs {
  BbsFixture f;
  std::map<std::string, int32_t> conference;  // board -> conference number
  std::vector<int32_t> user_record;           // caller n (1..8) -> USER.SL2 record

  // The BBS's CONFIG.SL2 counts `system_nodes` nodes. With fewer than the
  // eight door directories, several of them run as the same node (as a
  // sysop's door runs beside the caller's on a system of one node).
  explicit SoakBbs(int system_nodes = kSoakNodes);
  std::string NodeDir(int n) const { return f.root / ("NODE" + std::to_string(n)); }
  std::string UploadDir(int n) const { return f.root / ("UL" + std::to_string(n)); }
  std::string DownloadDir(int n) const { return f.root / ("DL" + std::to_string(n)); }
  std::string Base(const std::string& board) const { return f.home + "/MSGS/" + board; }
  std::map<std::string, std::string> Env() const;
};

std::string CallerName(int n);

// What a base holds, read from its files as they lie (no lock, no shared
// state of the host layer, so any thread may call these).
struct BaseCounts {
  int32_t last_number = 0;
  int32_t message_count = 0;  // as the base header counts them
  std::map<std::string, int> subjects;  // subject -> live messages with it
};
BaseCounts ReadBase(const std::string& stem);

// A member's last-read pointer in a base; nothing when he is no member.
std::optional<int32_t> MemberPointer(const std::string& stem, const std::string& name);

}  // namespace telmor::test
