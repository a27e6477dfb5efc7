/*
 * Checks how a BBS configuration is located and loaded, and how DOS path texts become host paths.
 * The fixture tests lay out a scratch home, change the current directory, set environment
 * variables where needed and then call Load, which fills config_ while files_ looks after the
 * files it opens. Directory and environment belong to the whole process, so the fixture resets
 * them around the tests. Failed loads are judged by their failure kind, and several also by
 * comparing open descriptors before and after. Two plain table tests cover AddBackslash and the
 * resident check.
 */
#include "host/system_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dos_path.h"
#include "support/config_fixture.h"
#include "support/file_faults.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::ConfigFixture;
using test::ScratchDir;

// Lays out a BBS home with CONFIG.SL2 and a data directory with NODES.SL2.
void lay_out(const std::string& home, const ConfigFixture& c, size_t nodes_size = 128,
             const std::string& config_name = "CONFIG.SL2", const std::string& data_name = "DATA",
             const std::string& nodes_name = "NODES.SL2") {
  std::filesystem::create_directories(home + "/" + data_name);
  c.Write(home + "/" + config_name);
  // The filler is 'n' rather than zero, so a test can tell original bytes from zero records
  // appended by loading.
  test::WriteFile(home + "/" + data_name + "/" + nodes_name, std::string(nodes_size, 'n'));
}

class SystemConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable set by one test outlives it, so both are cleared before the next one; a leftover
    // SLBBS would otherwise supply a home to a test that expects none.
    unsetenv("SLBBS");
    unsetenv("SLBBS_DRIVE_C");
    old_cwd_ = CurrentDirectory();
  }
  void TearDown() override {
    // The test's local ScratchDir objects are already destroyed here, while the process may still
    // stand in one of them. A failed return is tolerated and does not fail the test.
    if (chdir(old_cwd_.c_str()) != 0) {
    }
  }
  // Loads into the test's own configuration.
  Status Load() { return files_.LoadSystemConfig(config_); }

  std::string old_cwd_;
  SystemConfig config_;
  SystemFiles files_;
};

TEST_F(SystemConfigTest, FoundInTheCurrentDirectory) {
  ScratchDir d;
  ConfigFixture c;
  c.nodes = 3;
  // Three nodes need (3 + 1) * 128 = 512 bytes, so this table already has its full length.
  lay_out(d.Path(), c, 4 * 128);
  ASSERT_EQ(chdir(d.Path().c_str()), 0);
  setenv("SLBBS", "/nonexistent", 1);  // not consulted when the current directory has it
  ASSERT_TRUE(Load());
  EXPECT_EQ(config_.NodeNumber, 1);
  EXPECT_EQ(config_.node_count, 3);
  EXPECT_TRUE(config_.MultiNode);
  EXPECT_EQ(config_.BbsHomeDirectory(), d.Path());
  // Files named through the configuration take its timing method.
  SharedFile f;
  // USER.SL2 is never created: the name is resolved against the home directory whether or not the
  // file exists.
  AssignHostFile(f, config_, "DATA\\USER.SL2");
  EXPECT_EQ(f.TimingMethod, config_.TimingMethod);
  EXPECT_EQ(f.posix_path, d.Path() + "/DATA/USER.SL2");
}

TEST_F(SystemConfigTest, FoundThroughSlbbsWithOrWithoutTrailingSeparator) {
  for (std::string suffix : {"", "/", "\\"}) {
    // The empty cwd makes the lookup in the current directory miss, which forces the use of SLBBS.
    ScratchDir home, cwd;
    lay_out(home.Path(), ConfigFixture{});
    ASSERT_EQ(chdir(cwd.Path().c_str()), 0);
    setenv("SLBBS", (home.Path() + suffix).c_str(), 1);
    ASSERT_TRUE(Load()) << suffix;
    // A trailing slash or backslash in SLBBS must not survive into the stored home directory.
    EXPECT_EQ(config_.BbsHomeDirectory(), home.Path());
    EXPECT_FALSE(config_.MultiNode);
  }
}

TEST_F(SystemConfigTest, DosTextsThroughADriveMapping) {
  ScratchDir root, cwd;
  std::filesystem::create_directories(root.Path() + "/BBS");
  ConfigFixture c;
  // Data directory, SLBBS and the looked-up name are all DOS texts here. With C: mapped to the
  // scratch root, C:\BBS\DATA\NODES.SL2 becomes root/BBS/DATA/NODES.SL2.
  c.data_dir = "C:\\BBS\\DATA\\";
  lay_out(root.Path() + "/BBS", c);
  setenv("SLBBS_DRIVE_C", root.Path().c_str(), 1);
  setenv("SLBBS", "C:\\BBS", 1);
  ASSERT_EQ(chdir(cwd.Path().c_str()), 0);
  ASSERT_TRUE(Load());
  EXPECT_EQ(config_.HostPath("C:\\BBS\\DATA\\NODES.SL2"), root.Path() + "/BBS/DATA/NODES.SL2");
  // An unmapped drive is a missing file, never the root.
  EXPECT_EQ(config_.HostPath("D:\\BBS\\DATA\\NODES.SL2"), "");
}

TEST_F(SystemConfigTest, HostFilesStoredInLowerCaseAreFound) {
  ScratchDir home, cwd;
  lay_out(home.Path(), ConfigFixture{}, 128, "config.sl2", "data", "nodes.sl2");
  ASSERT_EQ(chdir(cwd.Path().c_str()), 0);
  setenv("SLBBS", home.Path().c_str(), 1);
  ASSERT_TRUE(Load());
  // DATA is matched to the existing directory "data", while USER.SL2 has no match on disk and
  // keeps its spelling.
  EXPECT_EQ(config_.HostPath("DATA\\USER.SL2"), home.Path() + "/data/USER.SL2");
}

TEST_F(SystemConfigTest, RelativeTextsStayWithTheHomeAfterAChangeOfDirectory) {
  ScratchDir home;
  lay_out(home.Path(), ConfigFixture{});
  ASSERT_EQ(chdir(home.Path().c_str()), 0);
  ASSERT_TRUE(Load());
  // Resolving against the current directory would now yield TELMOR1.@@@/DATA/NODES.SL2, so the
  // home has to be remembered as it was at load time.
  std::filesystem::create_directories(home.Path() + "/TELMOR1.@@@");
  ASSERT_EQ(chdir((home.Path() + "/TELMOR1.@@@").c_str()), 0);
  EXPECT_EQ(config_.HostPath("DATA\\NODES.SL2"), home.Path() + "/DATA/NODES.SL2");
  EXPECT_EQ(config_.HostPath(""), home.Path());
}

TEST_F(SystemConfigTest, MissingEverywhereIsFalse) {
  ScratchDir cwd;
  ASSERT_EQ(chdir(cwd.Path().c_str()), 0);
  Status st = Load();
  EXPECT_EQ(st.Kind(), FailureKind::kNotFound);
  EXPECT_EQ(st.File(), "CONFIG.SL2");
  // An SLBBS that names a missing directory gives the same failure kind as no SLBBS at all.
  setenv("SLBBS", (cwd.Path() + "/nope").c_str(), 1);
  EXPECT_EQ(Load().Kind(), FailureKind::kNotFound);
}

TEST_F(SystemConfigTest, MissingNodeTableIsFalse) {
  ScratchDir home;
  ConfigFixture{}.Write(home / "CONFIG.SL2");
  ASSERT_EQ(chdir(home.Path().c_str()), 0);
  const size_t before = test::OpenDescriptors();
  // CONFIG.SL2 was found, so the missing table counts as an open failure and not as kNotFound.
  EXPECT_EQ(Load().Kind(), FailureKind::kOpen);
  EXPECT_EQ(test::OpenDescriptors(), before);  // CONFIG.SL2 is closed again
}

TEST_F(SystemConfigTest, NodeTableFallsBackToTheHomeDirectory) {
  ScratchDir home;
  ConfigFixture c;
  // No such directory is created, so the table can only be found beside CONFIG.SL2.
  c.data_dir = "ELSEWHERE\\";
  c.Write(home / "CONFIG.SL2");
  test::WriteFile(home / "NODES.SL2", std::string(256, 'n'));
  ASSERT_EQ(chdir(home.Path().c_str()), 0);
  EXPECT_TRUE(Load());
}

TEST_F(SystemConfigTest, NodeTableIsExtendedWithZeroRecords) {
  ScratchDir home;
  ConfigFixture c;
  c.nodes = 4;
  // Four nodes need (4 + 1) * 128 = 640 bytes. Of the 300 present, two whole records (256 bytes)
  // are kept; the 44 bytes of the broken third are replaced, and 640 - 256 = 384 zero bytes
  // follow.
  lay_out(home.Path(), c, 300);
  ASSERT_EQ(chdir(home.Path().c_str()), 0);
  ASSERT_TRUE(Load());
  files_.CloseSystemFiles();
  std::string nodes = test::ReadFile(home / "DATA/NODES.SL2");
  ASSERT_EQ(nodes.size(), 640u);
  EXPECT_EQ(nodes.substr(0, 256), std::string(256, 'n'));
  EXPECT_EQ(nodes.substr(256), std::string(384, '\0'));
}

TEST_F(SystemConfigTest, LongerNodeTableIsUntouched) {
  ScratchDir home;
  ConfigFixture c;
  c.nodes = 2;
  // Two nodes need only 384 bytes. The surplus is neither cut off nor rounded to whole records,
  // although 1000 is no multiple of 128.
  lay_out(home.Path(), c, 1000);
  ASSERT_EQ(chdir(home.Path().c_str()), 0);
  ASSERT_TRUE(Load());
  files_.CloseSystemFiles();
  EXPECT_EQ(test::ReadFile(home / "DATA/NODES.SL2"), std::string(1000, 'n'));
}

TEST_F(SystemConfigTest, WrongSizeOrVersionIsAVersionFailureWithEveryFileClosed) {
  {
    ScratchDir home;
    lay_out(home.Path(), ConfigFixture{});
    // One extra byte is enough: the size must match exactly, not merely reach a minimum.
    test::WriteFile(home / "CONFIG.SL2", test::ReadFile(home / "CONFIG.SL2") + "x");
    ASSERT_EQ(chdir(home.Path().c_str()), 0);
    const size_t before = test::OpenDescriptors();
    EXPECT_EQ(Load().Kind(), FailureKind::kVersion);
    EXPECT_EQ(test::OpenDescriptors(), before);
  }
  {
    ScratchDir home;
    ConfigFixture c;
    // The size is right this time, so the version number alone causes the rejection.
    c.version = 199;
    lay_out(home.Path(), c);
    ASSERT_EQ(chdir(home.Path().c_str()), 0);
    const size_t before = test::OpenDescriptors();
    EXPECT_EQ(Load().Kind(), FailureKind::kVersion);
    EXPECT_EQ(test::OpenDescriptors(), before);
    EXPECT_FALSE(files_.NodeTable().open);
  }
}

TEST_F(SystemConfigTest, AnUnreadableRecordIsAReadFailureOfConfigSl2) {
  ScratchDir home;
  lay_out(home.Path(), ConfigFixture{});
  ASSERT_EQ(chdir(home.Path().c_str()), 0);
  const size_t before = test::OpenDescriptors();
  Status st;
  {
    // The fault covers reads of CONFIG.SL2 only, and the inner block removes the guard before the
    // results are checked.
    test::ScriptedFaults faults({{FileOp::kRead, "CONFIG.SL2", kDosAccessDenied}});
    test::FaultGuard guard(faults);
    st = Load();
  }
  EXPECT_EQ(st.Kind(), FailureKind::kRead);
  EXPECT_EQ(st.DosCode(), kDosAccessDenied);
  EXPECT_EQ(st.File(), "CONFIG.SL2");
  EXPECT_EQ(test::OpenDescriptors(), before);
}

// A bare drive stays "C:", because "C:\" would mean the root of the drive instead of its current
// directory. An existing backslash is not doubled.
TEST(AddBackslash, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"C:", "C:"}, {"C:\\BBS", "C:\\BBS\\"}, {"C:\\BBS\\", "C:\\BBS\\"},
               {"DATA", "DATA\\"}};
  for (const auto& c : cases) EXPECT_EQ(AddBackslash(c.in), c.out) << c.in;
}

TEST(Resident, PresenceFollowsTheEnvironment) {
  struct Case {
    const char* value;
    bool present;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) {
    // A null value stands for an unset variable, since setenv needs a real string. "0" counts as
    // absent, while other words such as "yes" count as present.
    if (c.value) setenv("SLBBS_RESIDENT", c.value, 1);
    else unsetenv("SLBBS_RESIDENT");
    EXPECT_EQ(FindBbsResident(), c.present) << (c.value ? c.value : "(unset)");
  }
  unsetenv("SLBBS_RESIDENT");
}

}  // namespace
}  // namespace telmor
