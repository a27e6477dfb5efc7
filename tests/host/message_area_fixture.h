// A data directory and a message directory on drive T: (a scratch
// directory), for the tests of the area lists, message bases, member files
// and last-read pointers. Every base is written from the formats by the
// base writers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/area_list.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/system_config.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "support/file_faults.h"
#include "support/scratch.h"
#include "writers/base_writers.h"
#include "support/status_support.h"

namespace telmor::test {

class MessageAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SLBBS_DRIVE_T", dir_.Path().c_str(), 1);
    mkdir((dir_ / "DATA").c_str(), 0777);
    mkdir((dir_ / "MSGS").c_str(), 0777);
    PutText(sys_.record, cfg::kDataDir, cfg::kDirWidth, "T:\\DATA\\");
    SetClockSource(&clock_);
    SetErrorLineSink([this](const std::string& l) { error_lines_.push_back(l); });
  }
  void TearDown() override {
    SetClockSource(nullptr);
    SetErrorLineSink(nullptr);
    unsetenv("SLBBS_DRIVE_T");
  }

  std::string SubboardPath() const { return dir_ / "DATA/SUBBOARD.SL2"; }
  std::string DirectoryPath() const { return dir_ / "DATA/FILEDIR.SL2"; }
  // The POSIX stem of a base whose data path is "T:\MSGS\".
  std::string Stem(const std::string& name) const { return dir_ / ("MSGS/" + name); }
  static AreaSpec Area(const std::string& name) {
    AreaSpec a;
    a.name = name;
    a.data_path = "T:\\MSGS\\";
    a.title = name + " talk";
    return a;
  }

  // A 32-bit value poked into a file at a byte offset, as damage would.
  static void Poke(const std::string& path, int64_t offset, int32_t value) {
    Bytes b(4, 0);
    PutI32(b, 0, value);
    DosFile f;
    ASSERT_EQ(f.Open(path, OpenMode::kReadWrite), kDosOk);
    ASSERT_EQ(f.WriteAt(offset, b.data(), 4), kDosOk);
  }
  static int64_t HeaderOffset(int32_t record) {
    return kHeaderDataStart + int64_t{record - 1} * kMessageHeaderSize;
  }
  static int64_t BlockOffset(int32_t record) { return 12 + int64_t{record - 1} * kTextBlockSize; }

  ScratchDir dir_;
  SystemConfig sys_;  // the data directory is T:\DATA
  FakeClock clock_;
  std::vector<std::string> error_lines_;
  AreaList list_;  // the areas a test loads
  // The base a test works on; it closes itself, before the scratch
  // directory goes.
  MessageBase base_;
};

}  // namespace telmor::test
