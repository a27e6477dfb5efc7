// The sample BBS of `telmor-sysop demo`: where its parts lie and the host
// and door files that frame it (configuration, node table, users, prompts,
// area lists, file directories, empty message bases, TELMOR.CFG and
// TELMOR.USR). The messages and members go in afterwards (demo_content.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dates.h"

namespace telmor::sysop::demo {

// The sample's directories, absolute POSIX paths.
struct Layout {
  std::string root;      // DIR
  std::string home;      // DIR/BBS: CONFIG.SL2, DATA\, TEXT\, MSGS\, FILES\ (SLBBS)
  std::string door;      // DIR/DOOR: TELMOR.CFG, TELMOR.USR
  std::string download;  // DIR/DOWNLOAD: a local caller's packets
  std::string upload;    // DIR/UPLOAD: a local caller's reply packets
};
Layout LayoutFor(const std::string& absolute_dir);

// True when the directory already holds a sample (its CONFIG.SL2 or its
// TELMOR.CFG).
bool HoldsSample(const Layout& l);

// The caller on line at node 1.
inline constexpr const char* kCallerName = "DEMO CALLER";
inline constexpr const char* kBbsId = "DEMO";

// The subboards of the sample, in the order they are entered into
// SUBBOARD.SL2 (so record k, the conference number, is entry k - 1).
struct SubboardPlan {
  const char* name;
  const char* title;
  int16_t level;
  bool pack;  // new texts stored packed
  bool join;  // callers may join by command
};
const std::vector<SubboardPlan>& Subboards();

// The day everything is dated from, and the caller's previous call
// (files from that day on are new to him).
struct SampleDates {
  DateBytes today;
  DateBytes previous_call;
  // The date `days` days before today, as the host stores it.
  DateBytes DaysAgo(int days) const;
  int today_days = 0;  // days since 1970-01-01
};
SampleDates DatesFromClock();

// Writes every file of the sample except the messages and members: the
// message bases are created empty. On failure `why` names what failed.
bool WriteFrame(const Layout& l, const SampleDates& dates, std::string& why);

}  // namespace telmor::sysop::demo
