// The node's own files damaged: a STRINGS.SYS shorter than its length table
// claims, one shorter than the table itself, and a CONFIG.SL2 that names a
// node above 255.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "damage.h"
#include "host/host_context.h"
#include "support/config_fixture.h"
#include "support/scratch.h"
#include "writers/host_writers.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;

// A home directory with CONFIG.SL2 and DATA\ holding NODES.SL2 and
// STRINGS.SYS; the test runs inside it and leaves it again.
struct Home {
  test::ScratchDir dir;
  std::string before = fs::current_path();
  test::ConfigFixture config;
  Home() {
    fs::create_directories(dir / "DATA");
    test::WriteFile(dir / "DATA/NODES.SL2", std::string(2 * kNodeRecordSize, '\0'));
    WriteStringsFile(dir / "DATA/STRINGS.SYS", {{1, "one"}, {30, "Choose"}, {2047, "next to last"}, {2048, "last"}});
    EXPECT_EQ(chdir(dir.Path().c_str()), 0);
  }
  ~Home() { EXPECT_EQ(chdir(before.c_str()), 0); }
};

TEST(DamagedSystemFiles, StringsCutShortGiveEmptyTextsOnlyWhereTheFileEnds) {
  Home h;
  h.config.Write(h.dir / "CONFIG.SL2");
  const std::string strings = h.dir / "DATA/STRINGS.SYS";
  // "last" is the final text: cut it in half.
  test::CutFile(strings, test::FileSize(strings) - 2);
  test::Guarded g = test::RunGuarded([] {
    HostContext host;
    ASSERT_TRUE(host.LoadSystemConfig());
    ASSERT_TRUE(host.Strings().LoadSystemStrings(host.Config()));
    EXPECT_EQ(host.Strings().GetSystemString(1), "one");
    EXPECT_EQ(host.Strings().GetSystemString(30), "Choose");
    EXPECT_EQ(host.Strings().GetSystemString(2047), "next to last");
    EXPECT_EQ(host.Strings().GetSystemString(2048), "");
    EXPECT_EQ(host.Strings().GetSystemString(2049), "");
  });
  EXPECT_FALSE(g.ended) << g.All();
}

TEST(DamagedSystemFiles, StringsShorterThanTheTableAreRefused) {
  Home h;
  h.config.Write(h.dir / "CONFIG.SL2");
  test::CutFile(h.dir / "DATA/STRINGS.SYS", 2047);
  test::Guarded g = test::RunGuarded([] {
    HostContext host;
    ASSERT_TRUE(host.LoadSystemConfig());
    EXPECT_FALSE(host.Strings().LoadSystemStrings(host.Config()));
    EXPECT_EQ(host.Strings().GetSystemString(1), "");
  });
  EXPECT_FALSE(g.ended) << g.All();
}

TEST(DamagedSystemFiles, NodeAbove255LoadsAndGetsItsNodeRecord) {
  Home h;
  h.config.node = 300;
  h.config.nodes = 310;
  h.config.Write(h.dir / "CONFIG.SL2");
  test::Guarded g = test::RunGuarded([] {
    HostContext host;
    ASSERT_TRUE(host.LoadSystemConfig());
    EXPECT_EQ(host.Config().NodeNumber, 300);
    EXPECT_TRUE(host.Config().MultiNode);
  });
  EXPECT_FALSE(g.ended) << g.All();
  EXPECT_EQ(test::FileSize(h.dir / "DATA/NODES.SL2"), 311 * static_cast<int64_t>(kNodeRecordSize));
}

TEST(DamagedSystemFiles, NegativeNodeCountLeavesTheNodeTableAlone) {
  Home h;
  h.config.nodes = -5;
  h.config.Write(h.dir / "CONFIG.SL2");
  test::Guarded g = test::RunGuarded([] {
    HostContext host;
    ASSERT_TRUE(host.LoadSystemConfig());
    EXPECT_FALSE(host.Config().MultiNode);
  });
  EXPECT_FALSE(g.ended) << g.All();
  EXPECT_EQ(test::FileSize(h.dir / "DATA/NODES.SL2"), 2 * static_cast<int64_t>(kNodeRecordSize));
}

}  // namespace
}  // namespace telmor
