#include "host/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "host/system_config.h"
#include "support/scratch.h"
#include "writers/host_writers.h"
#include "support/status_support.h"

namespace telmor {
namespace {

using test::ScratchDir;

// gtest builds a new fixture object for each test, so configuration, user file object and
// directory are not shared between tests.
class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drive T: is the scratch directory; the data directory is T:\DATA\.
    setenv("SLBBS_DRIVE_T", dir_.Path().c_str(), 1);
    mkdir((dir_ / "DATA").c_str(), 0777);
    PutText(sys_.record, cfg::kDataDir, cfg::kDirWidth, "T:\\DATA\\");
    path_ = dir_ / "DATA/USER.SL2";
    // Swallows error lines, so that failures a test provokes on purpose do not clutter the output.
    SetErrorLineSink([](const std::string&) {});
  }
  void TearDown() override {
    // The sink and the variable belong to the whole process and would otherwise reach later tests.
    SetErrorLineSink(nullptr);
    unsetenv("SLBBS_DRIVE_T");
  }
  ScratchDir dir_;
  std::string path_;
  SystemConfig sys_;
  UserFile users_;
};

TEST_F(UsersTest, OpensUserFileInTheDataDirectoryAndReadsRecordsByNumber) {
  auto numbers = WriteUserFile(path_, {{"SYSOP", 255, 255, 0xFFFFFFFFu},
                                       {"FIRST CALLER", 20, 30, (1u << 0) | (1u << 9)},
                                       {"ANNE", -5, 254, 0}});
  // Numbers start at 1, which leaves 0 free to mean "not found".
  ASSERT_EQ(numbers, (std::vector<int32_t>{1, 2, 3}));
  ASSERT_TRUE(users_.OpenUserFile(sys_));
  // The path is kept in its DOS form, not as the host path that was really opened.
  EXPECT_EQ(users_.Shared().assigned_path, "T:\\DATA\\USER.SL2");
  UserRecord u;
  Must(users_.ReadUser(u, 2));
  EXPECT_EQ(u.Name(), "FIRST CALLER");
  EXPECT_EQ(u.MessageLevel(), 20);
  EXPECT_EQ(u.FileLevel(), 30);
  EXPECT_EQ(u.AttributeFlags(), (1u << 0) | (1u << 9));
  EXPECT_EQ(u.raw[user::kFlags + 1], 0x02);  // flag 9: bit 1 of byte 1
  Must(users_.ReadUser(u, 3));
  EXPECT_EQ(u.Name(), "ANNE");
  EXPECT_EQ(u.MessageLevel(), -5);
}

TEST_F(UsersTest, FindsUsersByExactNameOnly) {
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
  WriteUserFile(path_, {{"SYSOP"}, {"FIRST CALLER"}, {long_name}, {"ANNE"}, {"ZED"}});
  ASSERT_TRUE(users_.OpenUserFile(sys_));
  struct Case {
    std::string name;
    int32_t expect;
  } cases[] = {
      {"SYSOP", 1},
      {"FIRST CALLER", 2},
      {"ZED", 5},
      {"first caller", 0},  // no case folding
      {"FIRST CALLE", 0},
      {"FIRST CALLERS", 0},
      {"NOBODY", 0},
      {long_name + "Z TRAILING", 3},  // looked up by its first 25 characters
      {"", 0},
  };
  for (const Case& c : cases) {
    UserRecord u;
    // A marker byte: if a lookup that finds nobody wrote to the record, this value would be lost.
    u.raw[100] = 0x77;
    int32_t n = Must(users_.FindUserByName(c.name, u));
    EXPECT_EQ(n, c.expect) << c.name;
    if (n != 0) {
      // The 35-character name is cut to 25 before the search, so the record found holds only that
      // part.
      EXPECT_EQ(u.Name(), c.name.substr(0, 25));
    } else {
      EXPECT_EQ(u.raw[100], 0x77) << "a failed lookup leaves the record alone";
    }
  }
}

TEST_F(UsersTest, AnEmptyUserFileFindsNobody) {
  WriteUserFile(path_, {});
  ASSERT_TRUE(users_.OpenUserFile(sys_));
  UserRecord u;
  EXPECT_EQ(Must(users_.FindUserByName("SYSOP", u)), 0);
}

TEST_F(UsersTest, AMissingUserFileDoesNotOpen) {
  Status st = users_.OpenUserFile(sys_);
  EXPECT_EQ(st.Kind(), FailureKind::kOpen);
  EXPECT_EQ(st.File(), "T:\\DATA\\USER.SL2");
  UserRecord u;
  // After a failed open a lookup still succeeds and reports 0, just as for an empty file.
  EXPECT_EQ(Must(users_.FindUserByName("SYSOP", u)), 0);
}

TEST_F(UsersTest, RecordsLongerThanTheUsualBufferAreReadWhole) {
  WriteUserFile(path_, {{"BIG RECORD", 40, 50, 8}}, 300);
  ASSERT_TRUE(users_.OpenUserFile(sys_));
  UserRecord u;
  ASSERT_EQ(Must(users_.FindUserByName("BIG RECORD", u)), 1);
  EXPECT_EQ(u.raw.size(), 300u);
  EXPECT_EQ(u.FileLevel(), 50);
}

// A user needs at least the required level and all required flags, but a level of 254 or more
// passes regardless. So 255 without flags meets {300, 0xFF}, while 253 lacking one flag is refused
// for level 10.
TEST(UserAccess, LevelAndFlagsOrTheOverrideLevel) {
  struct Case {
    int16_t required_level;
    uint32_t required_flags;
    int16_t user_level;
    uint32_t user_flags;
    bool expect;
  } cases[] = {
      {10, 0, 10, 0, true},            // level equal
      {11, 0, 10, 0, false},           // level short
      {10, 0b101, 50, 0b111, true},    // every flag present
      {10, 0b101, 50, 0b001, false},   // one flag missing
      {10, 1u << 31, 50, 1u << 31, true},
      {255, 0b1, 254, 0, true},        // 254 opens everything
      {300, 0xFF, 255, 0, true},
      {10, 0b1, 253, 0, false},
      {-1, 0, -1, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AccessAllowed(c.required_level, c.required_flags, c.user_level, c.user_flags),
              c.expect)
        << c.required_level << "/" << c.required_flags << " vs " << c.user_level << "/"
        << c.user_flags;
}

}  // namespace
}  // namespace telmor
