/*
 * Pins the byte-exact form of the small files in a packet: the index records and their numbers,
 * the door identity and the reader's area lines, and checks the buffered writer that packet files
 * go through. Expected values are spelled out as literals, so a change of layout shows as a
 * differing byte. The writer tests compare a plain file with one written behind, then inject a
 * write error to see when it surfaces.
 */
#include "export/qwk_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/file_faults.h"
#include "support/scratch.h"

namespace telmor {
namespace {

TEST(MsbinRealTest, WholeNumbersAsMicrosoftSingles) {
  struct Case {
    int32_t value;
    std::array<uint8_t, 4> bytes;
  };
  // Bytes run from the low mantissa byte up to the exponent, with the sign in the top bit of the
  // third byte and the leading mantissa bit implied. For 3 = 0.75 * 2^2 the exponent is 80h + 2 =
  // 82h, and the one mantissa bit left after the implied one gives 40h.
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x00, 0x81}},
      {2, {0x00, 0x00, 0x00, 0x82}},  // the first message's header block
      {3, {0x00, 0x00, 0x40, 0x82}},
      {8388607, {0xFE, 0xFF, 0x7F, 0x97}},
      {8388608, {0x00, 0x00, 0x00, 0x98}},
      {16777217, {0x00, 0x00, 0x00, 0x99}},  // beyond 24 bits the low bit is dropped
      {-1, {0x00, 0x00, 0x80, 0x81}},
  };
  for (const Case& c : cases) EXPECT_EQ(MsbinReal(c.value), c.bytes) << c.value;
}

TEST(IndexFileNameTest, AtLeastThreeDigits) {
  // Three digits are a minimum, not a width: 1000 grows the name, and 65537 shows that the number
  // is not cut to 16 bits.
  const std::pair<int32_t, const char*> cases[] = {
      {1, "001.NDX"}, {7, "007.NDX"}, {45, "045.NDX"}, {300, "300.NDX"}, {1000, "1000.NDX"},
      {65537, "65537.NDX"}};
  for (const auto& [n, name] : cases) EXPECT_EQ(IndexFileName(n), name);
}

TEST(IndexFileTest, RecordsAppendedAndEmptyFileErased) {
  test::ScratchDir dir;
  IndexFile f;
  ASSERT_TRUE(f.Create(dir / "300.NDX"));
  f.Append(2, 300);
  f.Append(5, 300);
  ASSERT_TRUE(f.Finish());
  // Each record is five bytes: the block number as a real, then the low byte of 300 (12Ch), which
  // is 2Ch. The length 10 is given because the literal holds zero bytes.
  EXPECT_EQ(test::ReadFile(dir / "300.NDX"),
            std::string("\x00\x00\x00\x82\x2C\x00\x00\x20\x83\x2C", 10));

  IndexFile empty;
  ASSERT_TRUE(empty.Create(dir / "001.NDX"));
  ASSERT_TRUE(empty.Finish());
  EXPECT_FALSE(test::FileExists(dir / "001.NDX"));
}

TEST(DoorIdTest, NamesTheDoorAndItsCommands) {
  test::ScratchDir dir;
  PacketIdentity id;
  id.door_name = "TELMOR";
  id.door_version = "1.00.bO";
  id.host_version = 213;
  ASSERT_TRUE(WriteDoorId(id, dir / "DOOR.ID"));
  EXPECT_EQ(test::ReadFile(dir / "DOOR.ID"),
            "DOOR = TELMOR\r\nVERSION = 1.00.bO\r\nSYSTEM = Searchlight 213\r\n"
            "CONTROLNAME = TELMOR\r\nCONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n"
            "CONTROLTYPE = RESET\r\n");
}

TEST(DoorIdTest, WithTheExtensionItTakesMixedCase) {
  test::ScratchDir dir;
  PacketIdentity id;
  id.door_name = "TELMOR";
  id.door_version = "1.00.bO";
  id.host_version = 213;
  id.extensions = true;
  ASSERT_TRUE(WriteDoorId(id, dir / "DOOR.ID"));
  EXPECT_EQ(test::ReadFile(dir / "DOOR.ID"),
            "DOOR = TELMOR\r\nVERSION = 1.00.bO\r\nSYSTEM = Searchlight 213\r\n"
            "CONTROLNAME = TELMOR\r\nCONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n"
            "CONTROLTYPE = RESET\r\nMIXEDCASE = YES\r\n");
}

TEST(ToReaderTest, AreaLinesCarryTheCallersStanding) {
  struct Case {
    ReaderArea area;
    const char* line;
  };
  const Case cases[] = {
      {{1, true, false, false}, "AREA 1 a"},
      {{2, true, true, false}, "AREA 2 aR"},
      {{3, true, false, true}, "AREA 3 aP"},
      {{4, false, true, false}, "AREA 4 R"},
      {{300, false, false, false}, "AREA 300"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToReaderAreaLine(c.area), c.line);
}

TEST(PacketFileTest, FailedCreateIsPendingAndReported) {
  test::ScratchDir dir;
  PacketFile f(16);
  EXPECT_FALSE(f.Create(dir / "no/such/dir/FILE"));
  // Writing after a failed Create must be harmless, so that a caller can write on and look at the
  // result once, at Close.
  f.Write("text");
  EXPECT_TRUE(f.Failed());
  EXPECT_FALSE(f.Close());

  PacketFile g(4);  // many flushes through a small buffer
  ASSERT_TRUE(g.Create(dir / "F"));
  g.WriteLine("0123456789");
  // Ten characters plus CR and LF.
  EXPECT_EQ(g.Size(), 12);
  ASSERT_TRUE(g.Close());
  EXPECT_EQ(test::ReadFile(dir / "F"), "0123456789\r\n");
}

// Written behind or not, through Write and through Room, a file holds the
// same bytes; a write that fails in the middle is pending from the next
// flush on and fails the close, and nothing after it is written.
TEST(PacketFileTest, WrittenBehindTheFileHoldsTheSameBytesAndAFailedWriteIsReported) {
  test::ScratchDir dir;
  auto fill = [](PacketFile& f) {
    for (int i = 0; i < 3000; ++i) {
      f.WriteLine("line " + std::to_string(i));
      // Room may refuse, as it does on a closed file, so the pointer is tested; the bytes count
      // only once Advance is called.
      if (char* room = f.Room(40)) {
        std::memset(room, 'a' + i % 26, 40);
        f.Advance(40);
      }
    }
  };
  std::string plain_bytes;
  {
    PacketFile plain(256);
    ASSERT_TRUE(plain.Create(dir / "PLAIN"));
    fill(plain);
    ASSERT_TRUE(plain.Close());
    plain_bytes = test::ReadFile(dir / "PLAIN");
  }
  PacketFile behind(256, true);
  ASSERT_TRUE(behind.Create(dir / "BEHIND"));
  fill(behind);
  // Asked before Close, so Size has to include bytes still buffered. With every Room granted that
  // is 151890 bytes: 593 full buffers of 256 and 82 more.
  EXPECT_EQ(behind.Size(), static_cast<int64_t>(plain_bytes.size()));
  ASSERT_TRUE(behind.Close());
  EXPECT_EQ(test::ReadFile(dir / "BEHIND"), plain_bytes);
  EXPECT_EQ(behind.Room(1), nullptr);  // closed

  test::ScriptedFaults faults({{FileOp::kWrite, "FAILS", kDosWriteFault, 5, 1}});
  test::FaultGuard guard(faults);
  PacketFile failing(256, true);
  ASSERT_TRUE(failing.Create(dir / "FAILS"));
  fill(failing);
  EXPECT_TRUE(failing.Failed());
  EXPECT_FALSE(failing.Close());
  // The fifth write failed; the sixth was never started.
  EXPECT_EQ(faults.Count(FileOp::kWrite, "FAILS"), 5);
  // Four writes of at most one 256-byte buffer came before the failing one.
  EXPECT_LE(test::ReadFile(dir / "FAILS").size(), 4u * 256);
}

}  // namespace
}  // namespace telmor
