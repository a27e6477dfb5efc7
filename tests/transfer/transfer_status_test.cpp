/*
 * Checks the numbers worked out for a running transfer and the window that shows them. Made-up
 * statuses go to TransferFiguresOf, whose results are compared directly, or to ShowTransferStatus,
 * whose drawing is read back from the console's screen model. A window is opened by a call with
 * the first flag true, refreshed with both flags false and closed with the second flag true, with
 * the same DoorState throughout.
 */
#include "transfer/transfer_status.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "support/fake_channel.h"

namespace telmor {
namespace {

// The bytes remaining stop at 0 when moved exceeds size, as the unsigned subtraction would
// otherwise wrap to a huge number. The cps value is fixed at 240, so a throughput of 100 or 200 in
// the cases must come from bytes and ticks.
serial::TransferStatus status(uint32_t size, uint16_t block, uint32_t moved, uint32_t start = 0,
                              uint32_t ticks = 0) {
  serial::TransferStatus st;
  st.protocol = serial::kProtoZmodem;
  st.block_check = serial::kCheckCrc32;
  st.path_name = "/work/TELMOR1.@@@/MYBBS1.QWK";
  st.file_size = size;
  st.block_size = block;
  st.bytes_transferred = moved;
  st.bytes_remaining = size > moved ? size - moved : 0;
  st.start_position = start;
  st.elapsed_ticks = ticks;
  st.cps = 240;
  return st;
}

// Row and column count from 1 here but from 0 in the screen model, which also takes the column
// first.
std::string cells(int row, int column, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(CurrentConsole().Screen().At(column - 1 + i, row - 1).ch);
  return s;
}

TEST(TransferFigures, Cases) {
  struct Case {
    serial::TransferStatus st;
    uint32_t total, done, remaining, cps, bar;
  } cases[] = {
      {status(0, 128, 0), 0, 0, 0, 0, 0},
      {status(1024, 128, 0), 9, 0, 8, 0, 0},  // an exact multiple shows one block more
      {status(1300, 128, 900, 400, 91), 11, 7, 4, 100, 27},
      {status(2000, 1024, 2000, 0, 182), 2, 1, 0, 200, 40},
  };
  // In the third case 1300 / 128 is 10 whole blocks and a part, shown as 11, and 900 / 128 gives 7
  // done. Throughput leaves out the 400 bytes before the start: 500 bytes in 91 ticks, or 5
  // seconds at 18.2 ticks a second, is 100. The bar is 40 * 900 / 1300, cut to 27. Done and
  // remaining need not add up to the total: the last case ends with 1 and 0 of 2.
  for (const auto& c : cases) {
    TransferFigures f = TransferFiguresOf(c.st);
    EXPECT_EQ(f.total_blocks, c.total);
    EXPECT_EQ(f.blocks_done, c.done);
    EXPECT_EQ(f.blocks_remaining, c.remaining);
    EXPECT_EQ(static_cast<uint32_t>(f.throughput), c.cps);
    EXPECT_EQ(f.bar_cells, static_cast<int>(c.bar));
  }
  // Elapsed whole seconds are counted about half a second early.
  EXPECT_EQ(TransferFiguresOf(status(1, 128, 0, 0, 9)).elapsed_seconds, 0u);
  // At 18.2 ticks a second, 9 ticks are 0.49 seconds and 10 are 0.55, so the count steps up
  // between them.
  EXPECT_EQ(TransferFiguresOf(status(1, 128, 0, 0, 10)).elapsed_seconds, 1u);
}

TEST(TransferWindow, DrawsIntoTheScreenModelOnlyAndGoesAway) {
  test::FakeConsole con(true, true);
  CurrentConsole().ClearConsole();
  // Drops whatever clearing the screen sent out, so the later check for empty output speaks of the
  // window alone.
  con.ClearWritten();
  DoorState s;
  s.TransferDirection = 0;
  ShowTransferStatus(s, status(0, 128, 0), true, false);
  EXPECT_EQ(cells(5, 10, 1), "\xDA");  // the frame's corner
  EXPECT_NE(cells(5, 10, 60).find(" Download "), std::string::npos);
  EXPECT_EQ(cells(6, 12, 9), "Protocol:");
  EXPECT_EQ(cells(6, 28, 6), "Zmodem");
  EXPECT_EQ(cells(7, 28, 9), "Crc32    ");
  EXPECT_EQ(cells(8, 28, 12), "MYBBS1.QWK  ");
  EXPECT_EQ(cells(6, 43, 11), "Bytes sent:");
  EXPECT_EQ(cells(11, 28, 8), "       0");
  EXPECT_EQ(cells(17, 28, 40), std::string(40, '\xB0'));
  // These are zero-based, column before row: the first letter of Zmodem, at row 6, column 28. The
  // attribute is bright white on blue.
  EXPECT_EQ(CurrentConsole().Screen().At(27, 5).attr, 0x1F);

  ShowTransferStatus(s, status(1300, 128, 900, 400, 91), false, false);
  EXPECT_EQ(cells(13, 59, 9), "  100 CPS");
  // This is not the share of the file sent, which would be 69%. It matches the throughput of 100
  // against the cps of 240: 41.7, rounded to 42.
  EXPECT_EQ(cells(14, 60, 8), "     42%");
  EXPECT_EQ(cells(17, 28, 27), std::string(27, '\xB2'));
  // The bar starts at column 28, so its 27 filled cells end at 54 and this is the first empty one.
  EXPECT_EQ(cells(17, 55, 1), "\xB0");
  EXPECT_EQ(con.Written(), "");  // the caller's line carries the transfer, not the window

  ShowTransferStatus(s, status(1300, 128, 1300, 400, 120), false, true);
  EXPECT_EQ(cells(6, 12, 9), "         ");  // what lay under it is back
}

TEST(TransferWindow, ReceivingSaysUploadAndReceived) {
  test::FakeConsole con(true, true);
  CurrentConsole().ClearConsole();
  DoorState s;
  s.TransferDirection = 1;
  ShowTransferStatus(s, status(10, 128, 0), true, false);
  EXPECT_NE(cells(5, 10, 60).find(" Upload "), std::string::npos);
  EXPECT_EQ(cells(6, 43, 15), "Bytes received:");
  EXPECT_EQ(cells(8, 43, 16), "Blocks received:");
  ShowTransferStatus(s, status(10, 128, 10), false, true);
}

}  // namespace
}  // namespace telmor
