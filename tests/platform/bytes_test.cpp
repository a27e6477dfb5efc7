#include "platform/bytes.h"

#include <gtest/gtest.h>

namespace telmor {
namespace {

TEST(Bytes, LittleEndianFieldsRoundTrip) {
  Bytes b(16, 0);
  put_u16(b, 0, 0x1234);
  put_i32(b, 2, -2);
  put_u32(b, 6, 0xA1B2C3D4u);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(get_u16(b, 0), 0x1234);
  EXPECT_EQ(get_i32(b, 2), -2);
  EXPECT_EQ(b[2], 0xFE);
  EXPECT_EQ(get_u32(b, 6), 0xA1B2C3D4u);
  EXPECT_EQ(get_i16(b, 8), static_cast<int16_t>(0xA1B2));
}

TEST(Bytes, ReadsPastTheEndGiveZeroAndWritesAreDropped) {
  Bytes b(3, 0xFF);
  EXPECT_EQ(get_u32(b, 2), 0xFFu);
  put_u32(b, 2, 0);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b.size(), 3u);
}

TEST(Bytes, TextsAreLengthPrefixedAndCutToTheirField) {
  Bytes b(10, 'x');
  put_text(b, 0, 7, "MYBBSLONG");
  EXPECT_EQ(b[0], 6);
  EXPECT_EQ(get_text(b, 0, 7), "MYBBSL");
  b[0] = 200;  // a damaged length never reads beyond the field
  EXPECT_EQ(get_text(b, 0, 7).size(), 6u);
  put_text(b, 0, 7, "");
  EXPECT_EQ(get_text(b, 0, 7), "");
}

}  // namespace
}  // namespace telmor
