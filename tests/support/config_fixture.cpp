/*
 * Builds a CONFIG.SL2 image in memory, storing the fixture's fields at their format offsets, and
 * writes it out as a file. Write builds the record afresh, so fields changed before the call are
 * in the file.
 */
#include "support/config_fixture.h"

#include "support/scratch.h"

namespace telmor::test {

Bytes ConfigFixture::Record() const {
  // Bytes that no line below sets stay 0.
  Bytes r(kConfigRecordSize, 0);
  PutText(r, cfg::kSystemName, 57, system_name);
  PutI16(r, cfg::kNodeNumber, static_cast<int16_t>(node));
  PutI16(r, cfg::kNodeCount, static_cast<int16_t>(nodes));
  PutI16(r, cfg::kVersion, static_cast<int16_t>(version));
  PutText(r, cfg::kStringsDir1, cfg::kDirWidth, strings_dir1);
  PutText(r, cfg::kStringsDir2, cfg::kDirWidth, strings_dir2);
  PutText(r, cfg::kDataDir, cfg::kDirWidth, data_dir);
  PutI32(r, cfg::kCurrentUserRecord, current_user);
  // The date is three single bytes in a row: 90, 12, 25 by default.
  PutU8(r, cfg::kPreviousCallDate, prev_year);
  PutU8(r, cfg::kPreviousCallDate + 1, prev_month);
  PutU8(r, cfg::kPreviousCallDate + 2, prev_day);
  PutU8(r, cfg::kRemoteCaller, remote ? 1 : 0);
  PutU8(r, cfg::kSpeedCode, speed_code);
  PutU8(r, cfg::kAnsiColor, ansi ? 1 : 0);
  PutU8(r, cfg::kComPortIndex, 1);
  PutU8(r, cfg::kTimingMethod, timing_method);
  PutU8(r, cfg::kNormalColor, 7);
  PutU8(r, cfg::kBarForeground, 15);
  PutU8(r, cfg::kBarBackground, 1);
  PutU8(r, cfg::kHeadingColor, 11);
  PutU8(r, cfg::kEmphasisColor, 14);
  PutU8(r, cfg::kHotKeyColor, 12);
  PutU8(r, cfg::kItemColor, 3);
  return r;
}

void ConfigFixture::Write(const std::string& path) const {
  // The iterator pair keeps zero bytes, which a C string would end at.
  Bytes r = Record();
  WriteFile(path, std::string(r.begin(), r.end()));
}

}  // namespace telmor::test
