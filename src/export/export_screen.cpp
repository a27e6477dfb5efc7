#include "export/export_screen.h"

#include <string>

#include "host/system_config.h"
#include "platform/console.h"
#include "platform/pick_menu.h"

namespace telmor {

void ShowScanning(const SystemConfig& config, std::string_view name, size_t width,
                  bool heading_colour) {
  Console& c = console();
  if (heading_colour) c.SetColor(config.HeadingColor());
  c.Write("Scanning ");
  c.SetColor(config.EmphasisColor());
  c.Write(PaddedTo(name, width));
}

void ShowSpinner(char ch) {
  const char s[2] = {'\b', ch};
  console().Write(std::string_view(s, 2));
}

void ShowAreaCount(const SystemConfig& config, int32_t count, std::string_view suffix,
                   bool backspace) {
  Console& c = console();
  if (backspace) c.Write("\b");
  c.Write(RightAligned(count, 4));
  c.SetColor(config.HeadingColor());
  c.Write(suffix);
  c.WriteLine();
}

std::string RightAligned(int64_t value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string PaddedTo(std::string_view text, size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

// The shared carrier test of the menus: the caller's line, a hang-up signal
// and, on a modem port, its carrier line.
bool ScanCarrierLost(const SystemConfig& config) { return config.RemoteCaller() && CarrierLost(); }

}  // namespace telmor
