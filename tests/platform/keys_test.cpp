#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace telmor {
namespace {

std::vector<int> decode(const std::string& bytes, bool quiet_after = false) {
  KeyDecoder d;
  for (char c : bytes) d.Feed(static_cast<uint8_t>(c));
  if (quiet_after) d.Timeout();
  std::vector<int> keys;
  while (d.HasKey()) keys.push_back(d.PopKey());
  return keys;
}

TEST(KeyDecoder, SequencesBecomeExtendedKeys) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b[C", {0, kScanRight}},
      {"\x1b[D", {0, kScanLeft}},
      {"\x1b[A", {0, kScanUp}},
      {"\x1b[B", {0, kScanDown}},
      {"\x1bOC", {0, kScanRight}},
      {"\x1bOD", {0, kScanLeft}},
      {"\x1bOA\x1bOB", {0, kScanUp, 0, kScanDown}},
      {"\x1b[1;5C", {0, kScanRight}},      // with a modifier
      {"\x1b[5~\x1b[3~", {0, 0x49, 0, 0x53}},
      {"\x1b[Cy", {0, kScanRight, 'y'}},
      {"\x1b[Z", {}},                      // a sequence of no interest gives nothing
      {"\x1bOP", {}},
      {"a\x1b[Cb", {'a', 0, kScanRight, 'b'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.bytes.substr(1);
}

TEST(KeyDecoder, EscAloneOrFollowedByAnOrdinaryKey) {
  EXPECT_EQ(decode("\x1b"), std::vector<int>{});  // not known yet
  EXPECT_EQ(decode("\x1b", true), std::vector<int>{kKeyEsc});
  EXPECT_EQ(decode("\x1by"), (std::vector<int>{kKeyEsc, 'y'}));
  EXPECT_EQ(decode("\x1b\x1b", true), (std::vector<int>{kKeyEsc, kKeyEsc}));
  EXPECT_EQ(decode("\x1b\r"), (std::vector<int>{kKeyEsc, kKeyEnter}));
  // Esc then "[" typed, then quiet: both keys.
  EXPECT_EQ(decode("\x1b[", true), (std::vector<int>{kKeyEsc, '['}));
  EXPECT_EQ(decode("\x1bO", true), (std::vector<int>{kKeyEsc, 'O'}));
  // A broken sequence is dropped and the byte that broke it counts.
  EXPECT_EQ(decode("\x1b[1\r"), std::vector<int>{kKeyEnter});
  // An endless one does not grow without bound.
  std::vector<int> rest(26, '1');  // 14 parameter bytes fill the sequence
  rest.push_back('x');
  EXPECT_EQ(decode("\x1b[" + std::string(40, '1') + "x"), rest);
}

TEST(KeyDecoder, LineEndsAndSpecialBytes) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\r", {kKeyEnter}},
      {"\n", {kKeyEnter}},
      {"\r\n", {kKeyEnter}},
      {"\r\n\n", {kKeyEnter, kKeyEnter}},
      {"\r\r", {kKeyEnter, kKeyEnter}},
      {std::string("a\0b", 3), {'a', 'b'}},  // a typed 0 would fake an extended key
      {"\x7f\b", {kKeyBackspace, kKeyBackspace}},
      {"\x03\xe9", {3, 0xE9}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.keys);
}

TEST(KeyDecoder, TypeAheadIsBounded) {
  KeyDecoder d;
  for (int i = 0; i < 10000; ++i) d.Feed('k');
  EXPECT_LE(d.KeyCount(), 256u);
  d.Clear();
  EXPECT_FALSE(d.HasKey());
  EXPECT_EQ(d.PopKey(), -1);
}

}  // namespace
}  // namespace telmor
