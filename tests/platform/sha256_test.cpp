/*
 * Checks SHA-256 against known digests and checks that the result does not depend on how the input
 * is split. One-shot Sha256Of is compared with Update calls closed by Finish.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace telmor {
namespace {

// The high half of each byte comes first, as in the digests written below.
std::string hex(const Sha256Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The published test vectors, and lengths around the 55/56/64-byte padding
// edges, fed whole and in uneven pieces.
TEST(Sha256, MatchesThePublishedVectorsWholeAndInPieces) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20) + " (" + std::to_string(c.input.size()) + " bytes)");
    EXPECT_EQ(hex(Sha256Of(c.input)), c.digest);
    Sha256 pieces;
    // Pieces grow as 1, 4, 13, 40, 121, so they start and end at varied places within the 64-byte
    // blocks; 56 bytes go in as 1, 4, 13 and 38. Empty input reaches Finish with no Update at all.
    size_t at = 0, step = 1;
    while (at < c.input.size()) {
      const size_t n = std::min(step, c.input.size() - at);
      pieces.Update(std::string_view(c.input).substr(at, n));
      at += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(hex(pieces.Finish()), c.digest);
  }
  // Padding adds one byte and an 8-byte length: 55 bytes just fill a block, 56 need a second. 119
  // and 120 are the same edge one block later.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    const std::string s(n, 'x');
    Sha256 split;
    split.Update(std::string_view(s).substr(0, n / 2));
    split.Update(std::string_view(s).substr(n / 2));
    EXPECT_EQ(split.Finish(), Sha256Of(s)) << n;
  }
  EXPECT_NE(Sha256Of(std::string(55, 'x')), Sha256Of(std::string(56, 'x')));
}

}  // namespace
}  // namespace telmor
