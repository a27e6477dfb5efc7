// The door's own files: TELMOR.CFG (one 347-byte record the sysop prepares;
// the door only reads it) and TELMOR.USR (42-byte settings records, one per
// caller, record 0 holding the defaults).
//
// TELMOR.CFG:
//   off  size  field
//     0     1  HoldDays: days a dropped call's packet or reply is kept
//              for the next call, 1..255 (0 = the default, 3)
//     1    12  reserved
//    13     7  BbsId (text, max 6)
//    20     6  PacketSerial (text, max 5)
//    26    15  BbsPhone (text, max 14)
//    41    26  BbsLocation (text, max 25)
//    67    26  SysopName (text, max 25)
//    93     1  SysopNameConversion (non-zero = on)
//    94    75  StripTearLines (first byte non-zero = on)
//   169    71  DownloadDirectory (text, max 70)
//   240    71  UploadDirectory (text, max 70)
//   311    36  PacketLimits: entry k = 1..6 at 305 + 6k: i16 per subboard,
//              i16 per packet, 2 bytes unused
//
// TELMOR.USR record:
//   off  size  field
//     0    26  name (text, max 25), the caller's name exactly as in USER.SL2
//    26     1  TransferProtocol 'X', 'Y' or 'Z'
//    27     1  NewFilesList 1/0
//    28     4  unused
//    32     2  LastSaveDay (day number)
//    34     1  PacketCounter
//    35     1  QwkExtensionsOff: 0 = a QWK packet carries the extension
//              (TOREADER.EXT, long fields as kludge lines), non-zero = plain
//    36     1  PacketType 'Q' = QWK, anything else = text
//    37     1  UpdatePointers 1/0
//    38     1  OwnMessages 1/0
//    39     2  unused
//    41     1  PostUnderOtherNames
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace telmor {

constexpr size_t kDoorConfigSize = 347;
constexpr size_t kUserSettingsSize = 42;
constexpr int kDefaultHoldDays = 3;

struct PacketLimit {
  int16_t per_subboard = 0;
  int16_t per_packet = 0;
};

struct DoorConfig {
  Bytes record = Bytes(kDoorConfigSize, 0);  // unread bytes are kept as they were
  std::string BbsId;
  std::string PacketSerial;
  std::string BbsPhone;
  std::string BbsLocation;
  std::string SysopName;
  bool SysopNameConversion = false;
  bool StripTearLines = false;
  std::string DownloadDirectory;
  std::string UploadDirectory;
  std::array<PacketLimit, 7> PacketLimits{};  // entries 1..6; [0] unused
  uint8_t HoldDays = 0;  // as stored; HoldAgeDays gives the days in force
};

// The days a held packet or reply is kept: the stored value, or the default
// where the file holds 0 (files written before the setting existed).
int HoldAgeDays(const DoorConfig& c);

DoorConfig ParseDoorConfig(const Bytes& record);
// The record for the fields as they stand, over the bytes in `record`.
Bytes SerializeDoorConfig(const DoorConfig& c);

struct UserSettings {
  Bytes record = Bytes(kUserSettingsSize, 0);
  std::string name;
  char TransferProtocol = 'Z';
  uint8_t NewFilesList = 0;
  uint16_t LastSaveDay = 0;
  uint8_t PacketCounter = 1;
  // Zero, as every record written before the setting existed holds, keeps
  // the extension in the caller's QWK packets.
  uint8_t QwkExtensionsOff = 0;
  char PacketType = 'Q';
  uint8_t UpdatePointers = 1;
  uint8_t OwnMessages = 0;
  uint8_t PostUnderOtherNames = 0;
};

UserSettings ParseUserSettings(const Bytes& record);
Bytes SerializeUserSettings(const UserSettings& s);

}  // namespace telmor
