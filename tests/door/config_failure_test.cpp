#include <gtest/gtest.h>

#include "door/startup.h"
#include "support/fake_channel.h"

namespace telmor {
namespace {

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
    test::FakeConsole con(false);
    EXPECT_EQ(ReportConfigFailure(c.status), c.code) << c.line;
    EXPECT_EQ(con.Written(), c.line);
  }
}

}  // namespace
}  // namespace telmor
