// The one-line pick menu: a row of short items on the line of a prompt,
// chosen by the first letter of an item or, for ANSI callers, with a
// highlight bar moved by the arrows (and space) and taken with Enter.
// Esc, two minutes of silence (keys do not restart the timer) and carrier
// loss answer 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace telmor {

constexpr int kMenuSeconds = 120;

// The menu's colours (the host's colour scheme), set once at start-up.
struct MenuColors {
  uint8_t normal = 7;
  uint8_t bar_foreground = 15;
  uint8_t bar_background = 1;
  uint8_t hot_key = 15;
  uint8_t item = 7;
};
void MenuSetColors(const MenuColors& colors);

void MenuInit(int column, int row);
void MenuAddItem(std::string_view text);
uint16_t MenuChoose();
void MenuDone();

// Start-up detection of how to give the processor away while waiting, and
// the wait itself: both become waits on the caller's input here, so an idle
// menu blocks in poll and costs no processor time.
void DetectYieldMethod();
// Waits up to `ms` for a key; true when one is waiting.
bool YieldProcessor(int ms);

// The shared carrier test: true for a remote caller whose line is gone, and
// for any caller once the line has signalled a hang-up.
bool CarrierLost();
// For a remote caller on a modem port: the port's carrier line is looked at
// too (see platform/carrier.h). Null takes it away.
class CarrierProbe;
void SetCarrierProbe(std::unique_ptr<CarrierProbe> probe);

// The hot keys of the menu made last (the upper-cased first characters).
const std::string& MenuHotKeys();

}  // namespace telmor
