// What the export engines show the caller while they scan: a "Scanning "
// line per area with a one-character spinner, and its count.
#pragma once

#include <cstdint>
#include <string_view>

namespace telmor {

struct SystemConfig;

// "Scanning " in the heading colour (or the colour in force), then the area
// name padded to `width` in the emphasis colour.
void ShowScanning(const SystemConfig& config, std::string_view name, size_t width,
                  bool heading_colour = true);
// A backspace and the spinner character; on a remote caller's line at most
// about 8 steps a second (the first after a heading or a count always).
void ShowSpinner(char c);
// A backspace unless `no_backspace`, the count right-aligned in 4, then the
// suffix in the heading colour and a line end.
void ShowAreaCount(const SystemConfig& config, int32_t count, std::string_view suffix,
                   bool backspace = true);
// Right-aligned in `width` columns, longer values unchanged.
std::string RightAligned(int64_t value, size_t width);
// Blank-padded on the right to `width`, or cut to it.
std::string PaddedTo(std::string_view text, size_t width);
// The caller has hung up (a local caller never has).
bool ScanCarrierLost(const SystemConfig& config);

}  // namespace telmor
