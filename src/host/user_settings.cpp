#include "host/user_settings.h"

#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace telmor {
namespace {

std::string settings_path(const DoorState& s) {
  return ResolveDosPath("TELMOR.USR", s.StartDirectory);
}

}  // namespace

bool LoadUserSettings(DoorState& s) {
  DosFile f;
  s.SettingsRecordNumber = 0;
  if (f.Open(settings_path(s), OpenMode::kReadOnly) != kDosOk) return false;
  int err = 0;
  int64_t size = f.Size(&err);
  if (size < 0) return false;
  // A trailing part of a record (a save cut short) is not a record.
  int64_t count = size / static_cast<int64_t>(kUserSettingsSize);
  if (count < 1) return false;
  Bytes rec(kUserSettingsSize);
  for (int64_t n = 0; n < count && s.SettingsRecordNumber == 0; ++n) {
    if (f.ReadAt(n * static_cast<int64_t>(kUserSettingsSize), rec.data(), rec.size()) != kDosOk)
      return false;
    if (GetText(rec, 0, 26) == s.caller_name) s.SettingsRecordNumber = static_cast<int32_t>(n);
  }
  if (s.SettingsRecordNumber == 0 && f.ReadAt(0, rec.data(), rec.size()) != kDosOk) return false;
  s.settings = ParseUserSettings(rec);
  f.Close();
  return true;
}

bool SaveUserSettings(DoorState& s) {
  s.settings.name = s.caller_name;
  DosFile f;
  if (f.Open(settings_path(s), OpenMode::kWriteOnly) != kDosOk) return false;
  // Other writers are denied for the length of the save: a whole-file write
  // lock, refused at once when another node is saving.
  if (f.LockRegion(0, 0, true) != kDosOk) return false;
  int64_t offset = 0;
  const int32_t before = s.SettingsRecordNumber;
  if (s.SettingsRecordNumber != 0) {
    offset = static_cast<int64_t>(s.SettingsRecordNumber) * static_cast<int64_t>(kUserSettingsSize);
  } else {
    int64_t size = f.Size();
    if (size < 0) return false;
    int64_t n = size / static_cast<int64_t>(kUserSettingsSize);
    if (n < 1) n = 1;  // record 0 is never a caller's own
    offset = n * static_cast<int64_t>(kUserSettingsSize);
    s.SettingsRecordNumber = static_cast<int32_t>(n);
  }
  Bytes rec = SerializeUserSettings(s.settings);
  bool ok = f.WriteAt(offset, rec.data(), rec.size()) == kDosOk;
  if (!ok) s.SettingsRecordNumber = before;  // nothing was appended after all
  f.UnlockRegion(0, 0);
  f.Close();
  return ok;
}

}  // namespace telmor
