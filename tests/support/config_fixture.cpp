#include "support/config_fixture.h"

#include "support/scratch.h"

namespace telmor::test {

Bytes ConfigFixture::Record() const {
  Bytes r(kConfigRecordSize, 0);
  put_text(r, cfg::kSystemName, 57, system_name);
  put_i16(r, cfg::kNodeNumber, static_cast<int16_t>(node));
  put_i16(r, cfg::kNodeCount, static_cast<int16_t>(nodes));
  put_i16(r, cfg::kVersion, static_cast<int16_t>(version));
  put_text(r, cfg::kStringsDir1, cfg::kDirWidth, strings_dir1);
  put_text(r, cfg::kStringsDir2, cfg::kDirWidth, strings_dir2);
  put_text(r, cfg::kDataDir, cfg::kDirWidth, data_dir);
  put_i32(r, cfg::kCurrentUserRecord, current_user);
  put_u8(r, cfg::kPreviousCallDate, prev_year);
  put_u8(r, cfg::kPreviousCallDate + 1, prev_month);
  put_u8(r, cfg::kPreviousCallDate + 2, prev_day);
  put_u8(r, cfg::kRemoteCaller, remote ? 1 : 0);
  put_u8(r, cfg::kSpeedCode, speed_code);
  put_u8(r, cfg::kAnsiColor, ansi ? 1 : 0);
  put_u8(r, cfg::kComPortIndex, 1);
  put_u8(r, cfg::kTimingMethod, timing_method);
  put_u8(r, cfg::kNormalColor, 7);
  put_u8(r, cfg::kBarForeground, 15);
  put_u8(r, cfg::kBarBackground, 1);
  put_u8(r, cfg::kHeadingColor, 11);
  put_u8(r, cfg::kEmphasisColor, 14);
  put_u8(r, cfg::kHotKeyColor, 12);
  put_u8(r, cfg::kItemColor, 3);
  return r;
}

void ConfigFixture::Write(const std::string& path) const {
  Bytes r = Record();
  write_file(path, std::string(r.begin(), r.end()));
}

}  // namespace telmor::test
