/*
 * Checks how a file name sent by the other side is cut down to a bare name for storing, and made
 * printable for the log.
 */
#include <gtest/gtest.h>

#include "platform/serial/receive_name.h"

namespace telmor {
namespace {

// Both slashes and a drive colon end a directory part, so "a/b\\c/d.rep" gives "d.rep". Refusal is
// judged on what remains: "x/.." leaves ".." and is refused.
TEST(ReceivedBaseName, KeepsTheLastPartOrRefuses) {
  struct Case {
    const char* sent;
    const char* stored;  // "" = refused
  } cases[] = {
      {"BBSID.REP", "BBSID.REP"},
      {"../TELMOR.USR", "TELMOR.USR"},
      {"/etc/x", "x"},
      {"C:\\EVIL\\X.REP", "X.REP"},
      {"C:EVIL.REP", "EVIL.REP"},
      {"a/b\\c/d.rep", "d.rep"},
      {"dir/", ""},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"x/..", ""},
      {"C:", ""},
      {"\x1b[2Jbad.rep", ""},
      {"tab\there", ""},
      {"del\x7f", ""},
      {"caf\xe9.rep", "caf\xe9.rep"},  // CP437 letters are no control characters
      {"my file.rep", "my file.rep"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReceivedBaseName(c.sent), c.stored) << "sent: " << c.sent;
}

TEST(ReceivedBaseName, PrintableNameForLogs) {
  EXPECT_EQ(PrintableName("\x1b[2Jbad"), "?[2Jbad");
  // Long names are cut to 79 characters.
  EXPECT_EQ(PrintableName(std::string(100, 'a')).size(), 79u);
}

TEST(ReceivedBaseName, CapIs64MiB) { EXPECT_EQ(kReceivedFileCap, 64u * 1024 * 1024); }

}  // namespace
}  // namespace telmor
