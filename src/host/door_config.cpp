/*
 * Converts two fixed-size binary records, the door's configuration and a user's settings, to
 * structs and back. Parsing keeps a copy of the whole record in the struct beside the decoded
 * fields, and serializing writes the fields over that copy, so bytes that no offset here covers
 * come back as they were read. Each offset table serves both directions, so a changed offset moves
 * the reading and the writing together.
 */
#include "host/door_config.h"

namespace telmor {
namespace {

namespace dc {
constexpr size_t kHoldDays = 0;
constexpr size_t kBbsId = 13, kBbsIdW = 7;
constexpr size_t kSerial = 20, kSerialW = 6;
constexpr size_t kPhone = 26, kPhoneW = 15;
constexpr size_t kLocation = 41, kLocationW = 26;
constexpr size_t kSysop = 67, kSysopW = 26;
constexpr size_t kConversion = 93;
constexpr size_t kStripTear = 94;
constexpr size_t kDownload = 169, kDirW = 71;
constexpr size_t kUpload = 240;
// Entries are six bytes apart and k starts at 1: k = 1 gives 311, just where the upload directory
// ends (240 + 71). k = 0 would give 305, inside that directory.
constexpr size_t limit_offset(size_t k) { return 305 + 6 * k; }
}  // namespace dc

namespace us {
constexpr size_t kName = 0, kNameW = 26;
constexpr size_t kProtocol = 26;
constexpr size_t kNewFiles = 27;
constexpr size_t kLastSaveDay = 32;
constexpr size_t kCounter = 34;
constexpr size_t kExtensionsOff = 35;
constexpr size_t kType = 36;
constexpr size_t kUpdate = 37;
constexpr size_t kOwn = 38;
constexpr size_t kOtherNames = 41;
}  // namespace us

}  // namespace

DoorConfig ParseDoorConfig(const Bytes& record) {
  DoorConfig c;
  c.record = record;
  // A short record is filled up with zeros and a long one cut, so every offset below lies inside
  // it.
  c.record.resize(kDoorConfigSize, 0);
  const Bytes& r = c.record;
  c.HoldDays = GetU8(r, dc::kHoldDays);
  c.BbsId = GetText(r, dc::kBbsId, dc::kBbsIdW);
  c.PacketSerial = GetText(r, dc::kSerial, dc::kSerialW);
  c.BbsPhone = GetText(r, dc::kPhone, dc::kPhoneW);
  c.BbsLocation = GetText(r, dc::kLocation, dc::kLocationW);
  c.SysopName = GetText(r, dc::kSysop, dc::kSysopW);
  // Any non-zero byte counts as true, but serializing writes 1: a stored 255 comes back as 1.
  c.SysopNameConversion = GetU8(r, dc::kConversion) != 0;
  c.StripTearLines = GetU8(r, dc::kStripTear) != 0;
  c.DownloadDirectory = GetText(r, dc::kDownload, dc::kDirW);
  c.UploadDirectory = GetText(r, dc::kUpload, dc::kDirW);
  for (size_t k = 1; k <= 6; ++k) {
    c.PacketLimits[k].per_subboard = GetI16(r, dc::limit_offset(k));
    // Only the first four bytes of an entry are decoded; the other two survive in c.record alone.
    c.PacketLimits[k].per_packet = GetI16(r, dc::limit_offset(k) + 2);
  }
  return c;
}

Bytes SerializeDoorConfig(const DoorConfig& c) {
  // A config not made by parsing may have an empty record; it then starts as all zeros.
  Bytes r = c.record;
  r.resize(kDoorConfigSize, 0);
  PutU8(r, dc::kHoldDays, c.HoldDays);
  PutText(r, dc::kBbsId, dc::kBbsIdW, c.BbsId);
  PutText(r, dc::kSerial, dc::kSerialW, c.PacketSerial);
  PutText(r, dc::kPhone, dc::kPhoneW, c.BbsPhone);
  PutText(r, dc::kLocation, dc::kLocationW, c.BbsLocation);
  PutText(r, dc::kSysop, dc::kSysopW, c.SysopName);
  PutU8(r, dc::kConversion, c.SysopNameConversion ? 1 : 0);
  PutU8(r, dc::kStripTear, c.StripTearLines ? 1 : 0);
  PutText(r, dc::kDownload, dc::kDirW, c.DownloadDirectory);
  PutText(r, dc::kUpload, dc::kDirW, c.UploadDirectory);
  for (size_t k = 1; k <= 6; ++k) {
    PutI16(r, dc::limit_offset(k), c.PacketLimits[k].per_subboard);
    PutI16(r, dc::limit_offset(k) + 2, c.PacketLimits[k].per_packet);
  }
  return r;
}

// A stored 0 stands for the default. The field itself keeps the 0, so serializing does not turn
// the default into a fixed number.
int HoldAgeDays(const DoorConfig& c) { return c.HoldDays == 0 ? kDefaultHoldDays : c.HoldDays; }

UserSettings ParseUserSettings(const Bytes& record) {
  UserSettings s;
  s.record = record;
  s.record.resize(kUserSettingsSize, 0);
  const Bytes& r = s.record;
  s.name = GetText(r, us::kName, us::kNameW);
  s.TransferProtocol = static_cast<char>(GetU8(r, us::kProtocol));
  s.NewFilesList = GetU8(r, us::kNewFiles);
  s.LastSaveDay = GetU16(r, us::kLastSaveDay);
  s.PacketCounter = GetU8(r, us::kCounter);
  s.QwkExtensionsOff = GetU8(r, us::kExtensionsOff);
  s.PacketType = static_cast<char>(GetU8(r, us::kType));
  // Unlike the door's switches, these bytes are kept as numbers, so values above 1 survive a round
  // trip.
  s.UpdatePointers = GetU8(r, us::kUpdate);
  s.OwnMessages = GetU8(r, us::kOwn);
  s.PostUnderOtherNames = GetU8(r, us::kOtherNames);
  return s;
}

Bytes SerializeUserSettings(const UserSettings& s) {
  Bytes r = s.record;
  // Bytes 28 to 31, 39, 40 and those past 41 come from the kept record.
  r.resize(kUserSettingsSize, 0);
  PutText(r, us::kName, us::kNameW, s.name);
  PutU8(r, us::kProtocol, static_cast<uint8_t>(s.TransferProtocol));
  PutU8(r, us::kNewFiles, s.NewFilesList);
  PutU16(r, us::kLastSaveDay, s.LastSaveDay);
  PutU8(r, us::kCounter, s.PacketCounter);
  PutU8(r, us::kExtensionsOff, s.QwkExtensionsOff);
  PutU8(r, us::kType, static_cast<uint8_t>(s.PacketType));
  PutU8(r, us::kUpdate, s.UpdatePointers);
  PutU8(r, us::kOwn, s.OwnMessages);
  PutU8(r, us::kOtherNames, s.PostUnderOtherNames);
  return r;
}

}  // namespace telmor
