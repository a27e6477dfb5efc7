/*
 * Runs tables of failed Status values through ReportConfigFailure and ReportHostFailure, and
 * compares the returned exit code and the entire console output with what each case expects.
 */
#include <gtest/gtest.h>

#include "door/startup.h"
#include "support/fake_channel.h"

namespace telmor {
namespace {

// The failure kind picks both line and code. Not-found, open and size failures share one line and
// code 0, and their number is not shown; a read failure shows its number and file, as in "READ
// Error 100 on file CONFIG.SL2".
TEST(ConfigFailure, EachFailureShowsItsLineAndEndsWithItsCode) {
  struct Case {
    Status status;
    const char* line;
    int code;
  } cases[] = {
      {Status::Failure(FailureKind::kVersion, 0, "CONFIG.SL2"),
       "Version mismatch -- Please run CONFIG program\r\n", 1},
      {Status::Failure(FailureKind::kRead, 100, "CONFIG.SL2"),
       "READ Error 100 on file CONFIG.SL2\r\n", 2},
      {Status::Failure(FailureKind::kNotFound, 2, "CONFIG.SL2"),
       "Error Accessing the Searchlight Data Files!\r\n", 0},
      {Status::Failure(FailureKind::kOpen, 2, "DATA\\NODES.SL2"),
       "Error Accessing the Searchlight Data Files!\r\n", 0},
      {Status::Failure(FailureKind::kSize, 0, "DATA\\NODES.SL2"),
       "Error Accessing the Searchlight Data Files!\r\n", 0},
  };
  for (const Case& c : cases) {
    // A console of its own for each case keeps earlier output out of the exact comparison below.
    test::FakeConsole con(false);
    EXPECT_EQ(ReportConfigFailure(c.status), c.code) << c.line;
    EXPECT_EQ(con.Written(), c.line);
  }
}

// For kShare the number selects the text: 1, 6 and 36 each have their own, led by a blank line and
// without the file name.
TEST(HostFailure, EachFailureShowsItsLinesAndEndsWithCode2) {
  struct Case {
    Status status;
    const char* lines;
  } cases[] = {
      {Status::Failure(FailureKind::kRead, 5, "C:\\SL\\USER.SL2"),
       "READ Error 5 on file C:\\SL\\USER.SL2\r\n"},
      {Status::Failure(FailureKind::kWrite, 33, "GEN.HDR"), "WRITE Error 33 on file GEN.HDR\r\n"},
      {Status::Failure(FailureKind::kShare, 1, "GEN.HDR"),
       "\r\nShare not detected.  Load SHARE.EXE or equivalent.\r\n"},
      {Status::Failure(FailureKind::kShare, 6, "GEN.HDR"), "\r\nInvalid file handle\r\n"},
      {Status::Failure(FailureKind::kShare, 36, "GEN.HDR"), "\r\nSHARE buffer overflow\r\n"},
  };
  for (const Case& c : cases) {
    test::FakeConsole con(false);
    EXPECT_EQ(ReportHostFailure(c.status), 2) << c.lines;
    EXPECT_EQ(con.Written(), c.lines);
  }
  // A failed write of the node table ends the start-up as a read does.
  test::FakeConsole con(false);
  // The same file gives 0 in the table above when it cannot be opened or has the wrong size.
  EXPECT_EQ(ReportConfigFailure(Status::Failure(FailureKind::kWrite, 5, "DATA\\NODES.SL2")), 2);
  EXPECT_EQ(con.Written(), "WRITE Error 5 on file DATA\\NODES.SL2\r\n");
}

}  // namespace
}  // namespace telmor
