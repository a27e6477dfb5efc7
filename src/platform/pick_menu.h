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
#include <vector>

namespace telmor {

constexpr int kMenuSeconds = 120;
// The answer of every menu to Esc, two minutes of silence or carrier loss;
// the items answer 1, 2, ... in the order they were added.
constexpr uint16_t kMenuNoAnswer = 0;

// The menu's colours (the host's colour scheme).
struct MenuColors {
  uint8_t normal = 7;
  uint8_t bar_foreground = 15;
  uint8_t bar_background = 1;
  uint8_t hot_key = 15;
  uint8_t item = 7;
};

// One menu: a ring of at most 12-character items on one screen row, and the
// hot keys (the upper-cased first characters, at most 12). A question makes
// its own menu, asks it once and lets it go.
class PickMenu {
 public:
  explicit PickMenu(const MenuColors& colors = {}) : colors_(colors) {}

  // An empty menu whose first item starts at the column; the row becomes
  // the menu row and the hot keys are emptied.
  void MenuInit(int column, int row);
  void MenuAddItem(std::string_view text);
  // The item the choice starts on (the highlight, and what Enter takes);
  // the first one unless set. A plain caller is shown its name.
  void MenuSetChoice(uint16_t number);
  // The chosen item's number, or kMenuNoAnswer for Esc, silence or
  // carrier loss.
  uint16_t MenuChoose();
  // Releases the items.
  void MenuDone();

  const std::string& HotKeys() const { return hot_keys_; }

 private:
  struct Item {
    int column = 0;
    uint16_t number = 0;
    std::string text;
  };

  void draw_normal(const Item& it) const;
  void draw_highlighted(const Item& it) const;

  MenuColors colors_;
  int next_column_ = 1;
  int row_ = 1;
  std::vector<Item> items_;  // the ring: the last item's next is the first
  size_t current_ = 0;
  uint16_t start_ = 0;  // set by MenuSetChoice, 0 = the first item
  std::string hot_keys_;
};

// Start-up detection of how to give the processor away while waiting, and
// the wait itself: both become waits on the caller's input here, so an idle
// menu blocks in poll and costs no processor time.
void DetectYieldMethod();
// Waits up to `ms` for a key; true when one is waiting.
bool YieldProcessor(int ms);
// Waits for a key until the monotonic time `deadline_ms`, waking at least
// once a second so that a lost carrier is seen in time; true when a key is
// waiting, false when the time ran out or the line is gone.
bool WaitKeyUntil(int64_t deadline_ms);

// The shared carrier test: true for a remote caller whose line is gone, and
// for any caller once the line has signalled a hang-up.
bool CarrierLost();
// For a remote caller on a modem port: the port's carrier line is looked at
// too (see platform/carrier.h). Null takes it away.
class CarrierProbe;
void SetCarrierProbe(std::unique_ptr<CarrierProbe> probe);

}  // namespace telmor
