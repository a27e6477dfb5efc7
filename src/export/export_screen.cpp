#include "export/export_screen.h"

#include <string>

#include "host/system_config.h"
#include "platform/console.h"
#include "platform/pick_menu.h"

namespace telmor {
namespace {

// The spinner moves at most about 8 times a second: on the caller's line a
// step for every message cost a 9600 bit/s caller seconds of line time in a
// large packet, and on a local console a write to the terminal for every
// step cost a large export more than its own work. The first step after a
// "Scanning" line or a count is always shown, so the count that follows
// backs over a spinner as it always has.
constexpr int64_t kSpinnerStepMs = 125;

}  // namespace

void ShowScanning(const SystemConfig& config, std::string_view name, size_t width,
                  bool heading_colour) {
  Console& c = CurrentConsole();
  if (heading_colour) c.SetColor(config.HeadingColor());
  c.Write("Scanning ");
  c.SetColor(config.EmphasisColor());
  c.Write(PaddedTo(name, width));
  c.RestartSteps();
}

void ShowSpinner(char ch) {
  Console& c = CurrentConsole();
  if (!c.StepDue(kSpinnerStepMs)) return;
  const char s[2] = {'\b', ch};
  c.Write(std::string_view(s, 2));
}

void ShowAreaCount(const SystemConfig& config, int32_t count, std::string_view suffix,
                   bool backspace) {
  Console& c = CurrentConsole();
  if (backspace) c.Write("\b");
  c.Write(RightAligned(count, 4));
  c.SetColor(config.HeadingColor());
  c.Write(suffix);
  c.WriteLine();
  c.RestartSteps();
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
