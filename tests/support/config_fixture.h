// CONFIG.SL2 records for tests, built field by field from the format.
#pragma once

#include <string>

#include "host/system_config.h"

namespace telmor::test {

struct ConfigFixture {
  std::string system_name = "TEST BBS";
  int node = 1;
  int nodes = 1;
  int version = 200;
  std::string strings_dir1;
  std::string strings_dir2;
  std::string data_dir = "DATA\\";
  int32_t current_user = 1;
  bool remote = false;
  uint8_t speed_code = 7;
  bool ansi = false;
  uint8_t timing_method = 0;
  uint8_t prev_year = 90, prev_month = 12, prev_day = 25;

  Bytes Record() const;
  // Writes the record as `path` (a CONFIG.SL2).
  void Write(const std::string& path) const;
};

}  // namespace telmor::test
