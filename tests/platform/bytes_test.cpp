/*
 * Pins how integers and text sit in a byte buffer: low byte first, at any offset, with text behind
 * a length byte.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

namespace telmor {
namespace {

TEST(Bytes, LittleEndianFieldsRoundTrip) {
  Bytes b(16, 0);
  PutU16(b, 0, 0x1234);
  PutI32(b, 2, -2);
  PutU32(b, 6, 0xA1B2C3D4u);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(GetU16(b, 0), 0x1234);
  EXPECT_EQ(GetI32(b, 2), -2);
  EXPECT_EQ(b[2], 0xFE);
  EXPECT_EQ(GetU32(b, 6), 0xA1B2C3D4u);
  // Offset 8 is the upper half of the value put at 6: bytes B2 A1, read as A1B2h.
  EXPECT_EQ(GetI16(b, 8), static_cast<int16_t>(0xA1B2));
}

TEST(Bytes, ReadsPastTheEndGiveZeroAndWritesAreDropped) {
  Bytes b(3, 0xFF);
  EXPECT_EQ(GetU32(b, 2), 0xFFu);
  PutU32(b, 2, 0);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b.size(), 3u);
}

TEST(Bytes, TextsAreLengthPrefixedAndCutToTheirField) {
  Bytes b(10, 'x');
  PutText(b, 0, 7, "MYBBSLONG");
  // One of the seven bytes holds the length, leaving six.
  EXPECT_EQ(b[0], 6);
  EXPECT_EQ(GetText(b, 0, 7), "MYBBSL");
  b[0] = 200;  // a damaged length never reads beyond the field
  EXPECT_EQ(GetText(b, 0, 7).size(), 6u);
  PutText(b, 0, 7, "");
  EXPECT_EQ(GetText(b, 0, 7), "");
}

}  // namespace
}  // namespace telmor
