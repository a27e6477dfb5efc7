// The holding place: what a dropped call leaves for the caller's next one (a
// packet that did not get through, the part of a reply archive that did) is
// kept in a folder of the door's own per caller, HOLD/<caller>/ in the
// door's start directory, for a number of days the sysop sets in
// TELMOR.CFG. <caller> is the caller's record number in the host's user
// file, in decimal: stable for as long as the account lives and a safe
// file name whatever the caller calls himself. The host's files get
// nothing of it.
#pragma once

#include <cstdint>
#include <string>

#include "host/door_config.h"
#include "host/door_state.h"
#include "host/system_config.h"

namespace telmor {

constexpr const char* kHoldingDirectory = "HOLD";

// Seconds since 1970 on the machine's clock, the clock the file system
// stamps held files with.
int64_t WallClockSeconds();

class HoldingPlace {
 public:
  // An unusable place (no folder) for a caller record below 1.
  HoldingPlace(const std::string& start_directory, int32_t caller_record, int hold_days);

  // The caller's folder, made or not; empty when the caller has no record.
  const std::string& Folder() const { return folder_; }
  int64_t AgeLimitSeconds() const { return age_limit_; }

  // Makes HOLD and the caller's folder where they are missing. False when
  // either cannot be made, or a file or a link stands in the place of one:
  // the door follows no link out of its own directory.
  bool Make() const;
  // The path a held file of this name has: empty for a name that is not a
  // plain file name (a separator, "." or ".."), or without a folder.
  std::string PathOf(const std::string& name) const;
  // Whether the held file is a regular file, there and younger than the
  // limit at `now`.
  bool Fresh(const std::string& name, int64_t now) const;
  // Deletes every held file older than the limit at `now` (an entry that is
  // not a regular file is left as it is); the number deleted.
  int Sweep(int64_t now) const;

 private:
  std::string root_;
  std::string folder_;
  int64_t age_limit_ = 0;
};

// The caller's holding place in this run: his record number in the user
// file, the door's start directory and the sysop's age limit.
HoldingPlace CallerHoldingPlace(const SystemConfig& sys, const DoorState& s);

}  // namespace telmor
