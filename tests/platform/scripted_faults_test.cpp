/*
 * Checks the test helper that makes file operations fail on a script, first by asking it directly
 * and then through a real DosFile. A rule names an operation, the end of a path, the error code,
 * the first matching call to fail and how many fail from there; 0 from Inject means no fault.
 */
#include <gtest/gtest.h>

#include "platform/dos_file.h"
#include "support/file_faults.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::FaultGuard;
using test::ScriptedFaults;

// An empty path end matches any file. Without the last two numbers a rule fails from the first
// call on, and without the count it never stops. Count includes the calls that failed.
TEST(ScriptedFaults, RulesPickTheCallsThatFail) {
  const struct {
    const char* name;
    test::FaultRule rule;
    std::vector<int> codes;  // of six reads of A.DAT
  } cases[] = {
      {"every call", {FileOp::kRead, "A.DAT", 5}, {5, 5, 5, 5, 5, 5}},
      {"the third only", {FileOp::kRead, "A.DAT", 100, 3, 1}, {0, 0, 100, 0, 0, 0}},
      {"two from the second", {FileOp::kRead, "", 33, 2, 2}, {0, 33, 33, 0, 0, 0}},
      {"from the fifth on", {FileOp::kRead, ".DAT", 5, 5}, {0, 0, 0, 0, 5, 5}},
      {"another file", {FileOp::kRead, "B.DAT", 5}, {0, 0, 0, 0, 0, 0}},
      {"another operation", {FileOp::kWrite, "A.DAT", 5}, {0, 0, 0, 0, 0, 0}},
      {"the path's end, not its middle", {FileOp::kRead, "A", 5}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFaults faults({c.rule});
    std::vector<int> got;
    for (int i = 0; i < 6; ++i) got.push_back(faults.Inject(FileOp::kRead, "/x/A.DAT"));
    EXPECT_EQ(got, c.codes);
    EXPECT_EQ(faults.Count(FileOp::kRead), 6);
    EXPECT_EQ(faults.Count(FileOp::kRead, "A.DAT"), 6);
    EXPECT_EQ(faults.Count(FileOp::kRead, "B.DAT"), 0);
    EXPECT_EQ(faults.Count(FileOp::kWrite), 0);
  }
}

TEST(ScriptedFaults, TheFirstRuleThatFailsDecidesAndEveryRuleCounts) {
  ScriptedFaults faults;
  faults.Fail({FileOp::kOpen, "A.DAT", 2, 2, 1}).Fail({FileOp::kOpen, "", 5, 1, 2});
  EXPECT_EQ(faults.Inject(FileOp::kOpen, "A.DAT"), 5);  // only the second rule fails this one
  EXPECT_EQ(faults.Inject(FileOp::kOpen, "A.DAT"), 2);  // both fail it: the first says
  // The second rule covers calls 1 and 2 and has used up both, even though the first rule decided
  // call 2.
  EXPECT_EQ(faults.Inject(FileOp::kOpen, "A.DAT"), 0);
}

TEST(ScriptedFaults, TheGuardInstallsForItsScopeOnly) {
  test::ScratchDir d;
  test::WriteFile(d / "A.DAT", "a");
  ScriptedFaults faults({{FileOp::kOpen, "A.DAT", kDosAccessDenied}});
  DosFile f;
  {
    FaultGuard guard(faults);
    EXPECT_EQ(f.Open(d / "A.DAT", OpenMode::kReadOnly), kDosAccessDenied);
  }
  EXPECT_EQ(f.Open(d / "A.DAT", OpenMode::kReadOnly), kDosOk);
  // Still 1: the open after the guard's scope never reached the script.
  EXPECT_EQ(faults.Count(FileOp::kOpen), 1);
}

}  // namespace
}  // namespace telmor
