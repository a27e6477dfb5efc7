// DOS wildcards and the received-name rule.
#include <gtest/gtest.h>

#include <string>

#include "platform/base_name.h"
#include "platform/wildcard.h"

namespace telmor {
namespace {

// Each row is checked against the whole of `name`: "A.TLM.BAK" contains ".TLM" and still must not
// match "*.TLM".
struct WildcardCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(Wildcard, MatchesDosPatternsWithoutRegardToCase) {
  const WildcardCase cases[] = {
      {"*.TLM", "LASTREAD.TLM", true},
      {"*.TLM", "lastread.tlm", true},
      {"*.tlm", "LastRead.Tlm", true},
      {"*.TLM", "LASTREAD.TLX", false},
      {"*.TLM", "TLM", false},
      {"*.TLM", "A.TLM.BAK", false},
      {"LASTREAD.TLM", "lastread.tlm", true},
      {"LASTREAD.TLM", "LASTREAD.TLMX", false},
      {"PKZIP.EXE", "pkzip.exe", true},
      {"PKZIP.EXE", "PKZIP", false},
      {"PKZIP*", "PKZIP", true},
      {"?.DAT", "A.DAT", true},
      {"?.DAT", "AB.DAT", false},
      {"????.NDX", "0001.NDX", true},
      {"*", "ANYTHING.AT.ALL", true},
      {"*", "", true},
      {"*.*", "NOEXT", true},        // DOS: "*.*" is every name
      {"*.*", "MESSAGES.DAT", true},
      {"LASTREAD.*", "LASTREAD", true},
      {"LASTREAD.*", "LASTREADX", false},
      {"*A*B*", "xxAyyBzz", true},
      {"*A*B*", "xxByyAzz", false},
      {"\x82*", "\x82t\x82", true},  // CP437 bytes match only themselves
      {"\x82*", "\x90t", false},
      {"", "", true},
      {"", "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(Wildcard, ManyStarsStayFast) {
  // Backtracking on every star would take exponential time here.
  std::string pattern(40, '*');
  // No 'B' occurs in the name, so the match can fail only after every way of sharing 5000 letters
  // among 40 stars has been ruled out.
  pattern += "B";
  std::string name(5000, 'a');
  EXPECT_FALSE(WildcardMatch(pattern, name));
}

// The fields are std::string rather than const char* because one row holds a NUL:
// std::string("NUL\0X", 5) keeps all five bytes, where a C string would end after "NUL".
struct NameCase {
  std::string stored;
  std::string base;  // "" when refused
};

// A drive prefix is dropped even behind a separator, so "dir/c:X" gives "X". The last two rows fix
// the length limit: 255 bytes pass, 256 are refused.
TEST(BaseName, KeepsTheLastPartAndRefusesUnsafeOnes) {
  const NameCase cases[] = {
      {"MYBBS.MSG", "MYBBS.MSG"},
      {"a/b/MYBBS.MSG", "MYBBS.MSG"},
      {"a\\b\\MYBBS.MSG", "MYBBS.MSG"},
      {"C:\\QWK\\MYBBS.MSG", "MYBBS.MSG"},
      {"C:MYBBS.MSG", "MYBBS.MSG"},
      {"/tmp/x", "x"},
      {"../x", "x"},
      {"dir/c:X", "X"},
      {"mixed/sep\\name", "name"},
      {"\x8e\x84.TXT", "\x8e\x84.TXT"},  // code page 437 letters
      {"", ""},
      {"dir/", ""},
      {"dir\\", ""},
      {"C:", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"a\\.", ""},
      {"BAD\x01NAME", ""},
      {"TAB\tNAME", ""},
      {"DEL\x7f", ""},
      {std::string("NUL\0X", 5), ""},
      {std::string(255, 'N'), std::string(255, 'N')},
      {std::string(256, 'N'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.stored), c.base) << c.stored;
}

TEST(BaseName, KnowsDosDeviceNames) {
  // An extension, lower case or a trailing space does not stop a name from being a device, and the
  // ports run from 1 to 9.
  for (const char* n : {"CON", "con", "PRN", "AUX", "NUL", "nul.txt", "CON.MSG", "COM1", "com9.dat",
                        "LPT1", "lpt3", "CLOCK$", "CON "}) {
    EXPECT_TRUE(IsDosDeviceName(n)) << n;
  }
  // Near misses: the part before the dot has to equal a device name as a whole, so CONTROL.DAT
  // stays usable, and COM0 and COM10 fall outside the single digits 1 to 9.
  for (const char* n : {"CONTROL.DAT", "COM", "COM0", "COM10", "LPT", "NULL", "ACON", "MYBBS.MSG", ""}) {
    EXPECT_FALSE(IsDosDeviceName(n)) << n;
  }
}

}  // namespace
}  // namespace telmor
