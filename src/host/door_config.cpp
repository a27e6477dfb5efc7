#include "host/door_config.h"

namespace telmor {
namespace {

namespace dc {
constexpr size_t kBbsId = 13, kBbsIdW = 7;
constexpr size_t kSerial = 20, kSerialW = 6;
constexpr size_t kPhone = 26, kPhoneW = 15;
constexpr size_t kLocation = 41, kLocationW = 26;
constexpr size_t kSysop = 67, kSysopW = 26;
constexpr size_t kConversion = 93;
constexpr size_t kStripTear = 94;
constexpr size_t kDownload = 169, kDirW = 71;
constexpr size_t kUpload = 240;
constexpr size_t limit_offset(size_t k) { return 305 + 6 * k; }
}  // namespace dc

namespace us {
constexpr size_t kName = 0, kNameW = 26;
constexpr size_t kProtocol = 26;
constexpr size_t kNewFiles = 27;
constexpr size_t kLastSaveDay = 32;
constexpr size_t kCounter = 34;
constexpr size_t kType = 36;
constexpr size_t kUpdate = 37;
constexpr size_t kOwn = 38;
constexpr size_t kOtherNames = 41;
}  // namespace us

}  // namespace

DoorConfig ParseDoorConfig(const Bytes& record) {
  DoorConfig c;
  c.record = record;
  c.record.resize(kDoorConfigSize, 0);
  const Bytes& r = c.record;
  c.BbsId = get_text(r, dc::kBbsId, dc::kBbsIdW);
  c.PacketSerial = get_text(r, dc::kSerial, dc::kSerialW);
  c.BbsPhone = get_text(r, dc::kPhone, dc::kPhoneW);
  c.BbsLocation = get_text(r, dc::kLocation, dc::kLocationW);
  c.SysopName = get_text(r, dc::kSysop, dc::kSysopW);
  c.SysopNameConversion = get_u8(r, dc::kConversion) != 0;
  c.StripTearLines = get_u8(r, dc::kStripTear) != 0;
  c.DownloadDirectory = get_text(r, dc::kDownload, dc::kDirW);
  c.UploadDirectory = get_text(r, dc::kUpload, dc::kDirW);
  for (size_t k = 1; k <= 6; ++k) {
    c.PacketLimits[k].per_subboard = get_i16(r, dc::limit_offset(k));
    c.PacketLimits[k].per_packet = get_i16(r, dc::limit_offset(k) + 2);
  }
  return c;
}

Bytes SerializeDoorConfig(const DoorConfig& c) {
  Bytes r = c.record;
  r.resize(kDoorConfigSize, 0);
  put_text(r, dc::kBbsId, dc::kBbsIdW, c.BbsId);
  put_text(r, dc::kSerial, dc::kSerialW, c.PacketSerial);
  put_text(r, dc::kPhone, dc::kPhoneW, c.BbsPhone);
  put_text(r, dc::kLocation, dc::kLocationW, c.BbsLocation);
  put_text(r, dc::kSysop, dc::kSysopW, c.SysopName);
  put_u8(r, dc::kConversion, c.SysopNameConversion ? 1 : 0);
  put_u8(r, dc::kStripTear, c.StripTearLines ? 1 : 0);
  put_text(r, dc::kDownload, dc::kDirW, c.DownloadDirectory);
  put_text(r, dc::kUpload, dc::kDirW, c.UploadDirectory);
  for (size_t k = 1; k <= 6; ++k) {
    put_i16(r, dc::limit_offset(k), c.PacketLimits[k].per_subboard);
    put_i16(r, dc::limit_offset(k) + 2, c.PacketLimits[k].per_packet);
  }
  return r;
}

UserSettings ParseUserSettings(const Bytes& record) {
  UserSettings s;
  s.record = record;
  s.record.resize(kUserSettingsSize, 0);
  const Bytes& r = s.record;
  s.name = get_text(r, us::kName, us::kNameW);
  s.TransferProtocol = static_cast<char>(get_u8(r, us::kProtocol));
  s.NewFilesList = get_u8(r, us::kNewFiles);
  s.LastSaveDay = get_u16(r, us::kLastSaveDay);
  s.PacketCounter = get_u8(r, us::kCounter);
  s.PacketType = static_cast<char>(get_u8(r, us::kType));
  s.UpdatePointers = get_u8(r, us::kUpdate);
  s.OwnMessages = get_u8(r, us::kOwn);
  s.PostUnderOtherNames = get_u8(r, us::kOtherNames);
  return s;
}

Bytes SerializeUserSettings(const UserSettings& s) {
  Bytes r = s.record;
  r.resize(kUserSettingsSize, 0);
  put_text(r, us::kName, us::kNameW, s.name);
  put_u8(r, us::kProtocol, static_cast<uint8_t>(s.TransferProtocol));
  put_u8(r, us::kNewFiles, s.NewFilesList);
  put_u16(r, us::kLastSaveDay, s.LastSaveDay);
  put_u8(r, us::kCounter, s.PacketCounter);
  put_u8(r, us::kType, static_cast<uint8_t>(s.PacketType));
  put_u8(r, us::kUpdate, s.UpdatePointers);
  put_u8(r, us::kOwn, s.OwnMessages);
  put_u8(r, us::kOtherNames, s.PostUnderOtherNames);
  return r;
}

}  // namespace telmor
