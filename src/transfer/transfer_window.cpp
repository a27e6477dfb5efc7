// The status window of a transfer, on the sysop's local screen (the screen
// model): labels once, values on every call of the service's status hook.
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/dates.h"
#include "platform/window.h"
#include "transfer/transfer_status.h"

namespace telmor {
namespace {

// Set by the call with first and cleared by the one with last; null also when the window could not
// be opened.
Window* g_window = nullptr;

// The padding wipes digits left from a longer value, as when 10000 falls to 9999. A number wider
// than the field is not cut.
std::string right(uint64_t value, size_t width) {
  std::string s = std::to_string(value);
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string mm_ss(uint32_t seconds) { return SecondsString("mm:ss", seconds); }

void put(int row, int column, const std::string& text) { CurrentConsole().PutTextAt(text, row, column); }

std::string file_part(const std::string& path) {
  // The colon covers a bare drive prefix: "C:A.ZIP" gives "A.ZIP".
  size_t cut = path.find_last_of("/\\:");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.size() < 12) name.append(12 - name.size(), ' ');
  return name;
}

void put_labels(bool sending) {
  const char* word = sending ? "sent:" : "received:";
  const char* left[][2] = {{"6", "Protocol:"},      {"7", "Block check:"},   {"8", "File name:"},
                           {"9", "File size:"},     {"10", "Block size:"},   {"11", "Total blocks:"},
                           {"13", "Est. time:"},    {"14", "Elapsed time:"}, {"15", "Remaining time:"},
                           {"17", "Progress:"},     {"18", "Status:"}};
  for (const auto& l : left) put(std::stoi(l[0]), 12, l[1]);
  put(6, 43, std::string("Bytes ") + word);
  put(7, 43, "Bytes remaining:");
  put(8, 43, std::string("Blocks ") + word);
  put(9, 43, "Blocks remaining:");
  put(10, 43, "Block errors:");
  put(11, 43, "Total errors:");
  put(13, 43, "Throughput:");
  put(14, 43, "Efficiency:");
}

}  // namespace

TransferFigures TransferFiguresOf(const serial::TransferStatus& st) {
  TransferFigures f;
  // A block size of 0 would otherwise divide by zero below.
  const uint32_t block = st.block_size ? st.block_size : 1;
  f.total_blocks = st.file_size == 0 ? 0 : st.file_size / block + 1;
  f.blocks_done = st.bytes_transferred / block;
  // Rounds up, so a part block counts: 1025 bytes left in blocks of 1024 make 2.
  f.blocks_remaining = (st.bytes_remaining + block - 1) / block;
  // The 9 added ticks round to the nearest second, roughly: 9 ticks give 0, 10 give 1 and 182 give
  // 10. The 64-bit product cannot overflow.
  f.elapsed_seconds = static_cast<uint32_t>((static_cast<uint64_t>(st.elapsed_ticks) + 9) * 92 / 1675);
  if (st.elapsed_ticks > 0) {
    // Bytes before the start position were not sent in this session. From 50000 to 68200 in 182
    // ticks is 18200 bytes in 10 seconds, 1820 a second.
    double moved = static_cast<double>(st.bytes_transferred) - static_cast<double>(st.start_position);
    f.throughput = moved / (static_cast<double>(st.elapsed_ticks) / 18.2);
  }
  f.efficiency = st.cps ? f.throughput / static_cast<double>(st.cps) * 100.0 : 0.0;
  double done = st.file_size == 0 ? 0.0
                                  : 1.0 - static_cast<double>(st.bytes_remaining) /
                                              static_cast<double>(st.file_size);
  // Cut to whole cells: 3000 of 4000 bytes remaining is a quarter done, 10 cells. The clamp below
  // matters when more bytes remain than the file size says, which makes the share negative.
  int cells = static_cast<int>(done * 40.0);
  f.bar_cells = cells < 0 ? 0 : cells > 40 ? 40 : cells;
  return f;
}

void ShowTransferStatus(const DoorState& s, const serial::TransferStatus& st, bool first, bool last) {
  const bool sending = s.TransferDirection == 0;
  // The labels are drawn only here, so a transfer's first call must carry this flag; later calls
  // overwrite just the values.
  if (first) {
    WindowSpec layout;
    layout.left = 10;
    layout.top = 5;
    layout.right = 69;
    layout.bottom = 19;
    layout.window_attr = 0x1F;
    layout.frame_attr = 0x17;
    layout.header_attr = 0x1E;
    layout.header = sending ? " Download " : " Upload ";
    g_window = OpenWindow(layout);
    if (g_window && ShowWindow(g_window)) CurrentConsole().CursorOff();
    put_labels(sending);
  }
  const TransferFigures f = TransferFiguresOf(st);
  put(6, 28, serial::ProtocolName(st.protocol));
  put(7, 28, serial::BlockCheckName(st.block_check));
  put(8, 28, file_part(st.path_name));
  put(9, 28, right(st.file_size, 8));
  put(10, 28, right(st.block_size, 8));
  put(11, 28, right(f.total_blocks, 8));
  put(13, 28, mm_ss(st.EstimateSeconds(st.file_size)));
  put(14, 28, mm_ss(f.elapsed_seconds));
  put(15, 28, mm_ss(st.EstimateSeconds(st.bytes_remaining)));
  put(6, 60, right(st.bytes_transferred, 8));
  put(7, 60, right(st.bytes_remaining, 8));
  put(8, 60, right(f.blocks_done, 8));
  put(9, 60, right(f.blocks_remaining, 8));
  put(10, 60, right(st.block_errors, 8));
  put(11, 60, right(st.total_errors, 8));
  std::string cps = std::to_string(static_cast<uint64_t>(f.throughput)) + " CPS";
  // Nine characters from column 59 end in the same column as the eight-wide values from column 60.
  put(13, 59, cps.size() < 9 ? std::string(9 - cps.size(), ' ') + cps : cps);
  char eff[16];
  std::snprintf(eff, sizeof eff, "%7.0f%%", f.efficiency);
  put(14, 60, eff);
  // The light track is laid only while nothing has been transferred. Dark cells then cover it from
  // the left, and a shorter bar would not erase a longer one until a call with zero bytes lays the
  // track again.
  if (st.bytes_transferred == 0) put(17, 28, std::string(40, '\xB0'));
  if (f.bar_cells > 0) put(17, 28, std::string(static_cast<size_t>(f.bar_cells), '\xB2'));
  if (st.status != serial::kStatusNone) {
    // Blanked first because status texts differ in length. With no status set, the previous text
    // stays on screen.
    put(18, 28, std::string(40, ' '));
    // Only the last four digits choose the text: 12345 looks up 2345.
    put(18, 28, serial::TransferStatusText(st.status % 10000));
  }
  if (last) {
    CurrentConsole().CursorOn();
    if (g_window) {
      // This closes whichever window is on top, so one opened during the transfer must be closed
      // before the last call.
      Window* w = CloseTopWindow();
      FreeWindow(w);
      g_window = nullptr;
    }
  }
}

}  // namespace telmor
