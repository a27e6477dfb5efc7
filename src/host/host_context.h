// What one run of the door holds of its host: the node's configuration with
// CONFIG.SL2 and the node table, the user file, the system strings and the
// activity log, and whether the resident BBS is there. RunDoor makes one and
// hands it to what needs it; tools and tests make their own. Every file it
// holds closes when the context ends, whichever way the run leaves.
#pragma once

#include "host/activity_log.h"
#include "host/status.h"
#include "host/system_config.h"
#include "host/system_strings.h"
#include "host/users.h"

namespace telmor {

class HostContext {
 public:
  HostContext() = default;
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  // The presence check of start-up (see FindBbsResident), kept for the run.
  bool FindBbsResident();
  bool BbsResident() const { return resident_; }
  // Hands the terminal over to a transfer or a child program and back:
  // leaves raw mode on the first call and re-enters it on the second. Does
  // nothing without the resident BBS.
  void SwapBbsVectors();

  // See SystemFiles::LoadSystemConfig.
  Status LoadSystemConfig() { return system_files_.LoadSystemConfig(config_); }
  void CloseSystemFiles() { system_files_.CloseSystemFiles(); }

  const SystemConfig& Config() const { return config_; }
  SystemConfig& Config() { return config_; }  // tools and tests fill it by hand
  SharedFile& NodeTable() { return system_files_.NodeTable(); }

  UserFile& Users() { return users_; }
  SystemStrings& Strings() { return strings_; }
  ActivityLog& Log() { return log_; }

 private:
  SystemConfig config_;
  bool resident_ = false;
  bool swapped_ = false;
  // Declared after the configuration they are read by, so they close first.
  SystemFiles system_files_;
  UserFile users_;
  SystemStrings strings_;
  ActivityLog log_;
};

}  // namespace telmor
