/*
 * Checks conversion between CP437 bytes and Unicode in both directions, and the choice of
 * character set from environment variables. Typed input goes through a decoder one byte at a time;
 * it keeps a partial sequence between calls, so each case gets a fresh one. The environment test
 * changes variables of the whole process and puts them back at the end.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace telmor {
namespace {

TEST(Charset, Cp437ToUtf8) {
  EXPECT_EQ(Cp437ToUtf8("abc\r\n"), "abc\r\n");  // ASCII and controls pass
  EXPECT_EQ(Cp437ToUtf8("\xb0\xb1\xb2"), "\u2591\u2592\u2593");
  EXPECT_EQ(Cp437ToUtf8("\xc4\xcd\xda\xbf\xc0\xd9\xb3"), "\u2500\u2550\u250c\u2510\u2514\u2518\u2502");
  EXPECT_EQ(Cp437ToUtf8("\x81\xe1\xff\x7f"), "\u00fc\u00df\u00a0\u2302");
}

TEST(Charset, EveryByteRoundTrips) {
  // Control bytes below 20h are left out. That the other 224 values come back unchanged also
  // proves that no two share a code point.
  for (int b = 0x20; b < 0x100; ++b)
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  EXPECT_EQ(UnicodeToCp437(0x20AC), '?');  // no euro sign in CP437
}

// Returns the last byte decoded, or 0 if none came. The count catches surplus output that the last
// byte alone would hide.
uint8_t feed_all(Utf8Decoder& d, const std::string& bytes, int& count) {
  uint8_t last = 0;
  count = 0;
  for (char c : bytes) {
    uint8_t out;
    if (d.Feed(static_cast<uint8_t>(c), out)) last = out, ++count;
  }
  return last;
}

TEST(Charset, TypedUtf8BecomesCp437) {
  struct Case {
    std::string bytes;
    uint8_t want;
    int count;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xbc", 0x81, 1},           // u umlaut
      {"\xe2\x96\x91", 0xB0, 1},       // light shade
      {"\xf0\x9f\x98\x80", '?', 1},    // outside CP437
      {"\xc0\xaf", '?', 1},            // overlong
      {"\x80", '?', 1},                // stray continuation
      {"\xc3" "a", 'a', 1},            // cut short: dropped, the next byte counts
  };
  for (const auto& c : cases) {
    Utf8Decoder d;
    int count = 0;
    EXPECT_EQ(feed_all(d, c.bytes, count), c.want);
    EXPECT_EQ(count, c.count);
    EXPECT_FALSE(d.Pending());
  }
}

TEST(Charset, EnvironmentChoosesUtf8) {
  struct Case {
    const char *charset, *lc_all, *lc_ctype, *lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, "C", nullptr, "en_US.UTF-8", false},  // LC_ALL first
      {nullptr, nullptr, "de_DE.utf8", "C", true},
      {"cp437", nullptr, nullptr, "en_US.UTF-8", false},
      {"utf8", nullptr, nullptr, "C", true},
      {"UTF8", nullptr, nullptr, nullptr, true},
  };
  const char* names[] = {"TELMOR_CHARSET", "LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved[4];
  // An unset variable and an empty one both leave an empty string in `saved`; this flag tells them
  // apart when restoring.
  bool had[4];
  for (int i = 0; i < 4; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const auto& c : cases) {
    const char* values[] = {c.charset, c.lc_all, c.lc_ctype, c.lang};
    // Null means unset, so nothing from the caller's environment or the previous case leaks in.
    for (int i = 0; i < 4; ++i) values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
    EXPECT_EQ(EnvironmentCharsetIsUtf8(), c.utf8)
        << (c.charset ? c.charset : "-") << " " << (c.lang ? c.lang : "-");
  }
  for (int i = 0; i < 4; ++i) had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
}

}  // namespace
}  // namespace telmor
