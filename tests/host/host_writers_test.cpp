// The writers checked byte by byte against the layouts, with offsets
// written out here rather than taken from the code under test.
#include "writers/host_writers.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

// Joins n bytes from off into one number, lowest byte first; n may be at most 4. The inner cast to
// uint8_t matters: a plain char of 0x80 or more can be negative, and widening it would set all the
// higher bits.
uint32_t le(const std::string& b, size_t off, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(b[off + i])) << (8 * i);
  return v;
}

TEST(HostWriters, SharedFileHeaderBytes) {
  ScratchDir dir;
  ASSERT_TRUE(CreateSharedFile(dir / "F.SL2", 300, 40, 7));
  std::string b = test::ReadFile(dir / "F.SL2");
  // No record is written, so the file ends where its data would start, at byte 40.
  ASSERT_EQ(b.size(), 40u);
  EXPECT_EQ(le(b, 0, 2), 7u);
  EXPECT_EQ(le(b, 2, 2), 300u);
  EXPECT_EQ(le(b, 4, 4), 40u);
  EXPECT_EQ(le(b, 8, 4), 0u);
  EXPECT_FALSE(CreateSharedFile(dir / "G.SL2", 30, 8));  // data start inside the header
}

TEST(HostWriters, UserFileRecordsAndTreeLinks) {
  ScratchDir dir;
  auto n = WriteUserFile(dir / "USER.SL2", {{"MIKE", 20, -3, 0x00000201u}, {"ANNE", 5, 6, 0},
                                            {"MIKE", 1, 1, 0}});
  EXPECT_EQ(n, (std::vector<int32_t>{1, 2, 0}));  // the second MIKE is refused
  std::string b = test::ReadFile(dir / "USER.SL2");
  EXPECT_EQ(le(b, 2, 2), 256u);
  EXPECT_EQ(le(b, 4, 4), 24u);
  EXPECT_EQ(le(b, 12, 4), 1u);  // root
  EXPECT_EQ(le(b, 20, 4), 2u);  // count
  // Record n starts at 24 + (n - 1) * 256, the data start plus the records before it.
  const size_t r1 = 24, r2 = 24 + 256;
  EXPECT_EQ(le(b, r1 + 1, 4), 2u);  // MIKE's left child is ANNE
  EXPECT_EQ(le(b, r1 + 5, 4), 0u);
  EXPECT_EQ(b.substr(r1 + 17, 5), std::string("\x04MIKE", 5));
  EXPECT_EQ(b.substr(r2 + 17, 5), std::string("\x04" "ANNE", 5));
  EXPECT_EQ(static_cast<uint8_t>(b[r1 + 202]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(b[r1 + 203]), 0x02);
  EXPECT_EQ(le(b, r1 + 206, 2), 20u);
  // -3 as an unsigned 16-bit value is 65536 - 3 = 0xFFFD.
  EXPECT_EQ(le(b, r1 + 208, 2), 0xFFFDu);
  EXPECT_EQ(b.size(), 24u + 16 * 256);  // one block of 16
}

TEST(HostWriters, StringsFileTableAndTexts) {
  ScratchDir dir;
  ASSERT_TRUE(WriteStringsFile(dir / "STRINGS.SYS",
                               {{1, "ab"}, {3, "cde"}, {2048, "z"}, {0, "no"}, {2049, "no"},
                                {5, std::string(300, 'x')}}));
  std::string b = test::ReadFile(dir / "STRINGS.SYS");
  // The table holds one length byte for each number from 1 to 2048, with number n at byte n - 1;
  // the texts follow from byte 2048 without gaps.
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 2);
  EXPECT_EQ(static_cast<uint8_t>(b[1]), 0);
  EXPECT_EQ(static_cast<uint8_t>(b[2]), 3);
  EXPECT_EQ(static_cast<uint8_t>(b[4]), 255);
  EXPECT_EQ(static_cast<uint8_t>(b[2047]), 1);
  EXPECT_EQ(b.substr(2048, 5), "abcde");
  // The 300 characters are cut to 255, and numbers 0 and 2049 add nothing.
  EXPECT_EQ(b.size(), 2048u + 2 + 3 + 255 + 1);
  EXPECT_EQ(b.back(), 'z');
}

}  // namespace
}  // namespace telmor
