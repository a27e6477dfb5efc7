// The state of one run of the door, shared by the door shell and the
// transfer drivers. RunDoor owns the one of a run and hands it down.
#pragma once

#include <cstdint>
#include <string>

#include "host/door_config.h"
#include "host/users.h"
#include "platform/bytes.h"

namespace telmor {

constexpr const char* kProgramName = "TELMOR";
constexpr const char* kBaseVersion = "1.00";

struct DoorState {
  std::string ProgramName = kProgramName;
  std::string VersionText;      // "1.00.bO"
  std::string StartDirectory;   // absolute; the door's own files live here
  std::string WorkDirectory;    // "TELMOR<node>.@@@", relative to StartDirectory
  std::string ArchiverPath;     // full path of the archiver
  UserRecord caller;            // the caller's USER.SL2 record
  std::string caller_name;      // its name field, the caller's name everywhere
  DoorConfig config;
  UserSettings settings;
  int32_t SettingsRecordNumber = 0;
  uint16_t LastMenuAnswer = 0;
  uint8_t TransferDirection = 0;  // 0 sending a packet, 1 receiving replies
  bool unattended = false;        // one menu choice from the command line, then the end
  // The highest number of the caller's mail in the packet being sent (0:
  // none), from the export to the pointer update after the transfer.
  int32_t mail_in_packet = 0;
  // This Download sends again the packet a dropped call left in the
  // caller's holding place, instead of a new one.
  bool resending_kept = false;
};

}  // namespace telmor
