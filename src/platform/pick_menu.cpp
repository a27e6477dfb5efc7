/*
 * Runs a one-row menu: MenuInit clears it, MenuAddItem lays the items out from left to right, and
 * MenuChoose draws them and waits for an answer, the item's number counted from 1. On an ANSI
 * console a bar moves over the items; otherwise they are written as a plain prompt. Waiting goes
 * through WaitKeyUntil, which also watches the carrier, so a lost line ends the menu the way a
 * timeout does.
 */
#include "platform/pick_menu.h"

#include <cctype>
#include <vector>

#include "platform/clock.h"
#include "platform/carrier.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace telmor {
namespace {

std::unique_ptr<CarrierProbe> g_probe;  // the modem port's carrier line, if any

// "Quit" comes out as " Q)uit,".
void draw_plain(std::string_view text) {
  std::string s(1, ' ');
  if (!text.empty()) {
    s.push_back(text[0]);
    s.push_back(')');
    s.append(text.substr(1));
  }
  s.push_back(',');
  CurrentConsole().Write(s);
}

}  // namespace

// An item covers its text and one blank on each side, hence the start at column - 1.
void PickMenu::draw_normal(const Item& it) const {
  Console& c = CurrentConsole();
  c.MoveCursor(it.column - 1, row_);
  c.Write(" ");
  c.SetColor(colors_.hot_key);
  c.Write(it.text.substr(0, 1));
  c.SetColor(colors_.item);
  c.Write(it.text.size() > 1 ? std::string_view(it.text).substr(1) : std::string_view());
  c.SetColor(colors_.normal);
  c.Write(" ");
}

void PickMenu::draw_highlighted(const Item& it) const {
  Console& c = CurrentConsole();
  c.MoveCursor(it.column - 1, row_);
  c.SetAttribute(static_cast<uint8_t>(colors_.bar_foreground + 16 * colors_.bar_background));
  c.Write(" " + it.text + " ");
  // The blank after the bar resets the attribute and falls on the next item's leading blank, so no
  // text is overwritten; the backspace puts the cursor back beside the bar.
  c.SetAttribute(0);
  c.Write(" \b");
  c.SetColor(colors_.normal);
}

void PickMenu::MenuInit(int column, int row) {
  items_.clear();
  current_ = 0;
  start_ = 0;
  next_column_ = column;
  row_ = row;
  hot_keys_.clear();
}

void PickMenu::MenuAddItem(std::string_view text) {
  Item it;
  it.text = std::string(text.substr(0, 12));
  it.number = static_cast<uint16_t>(items_.size() + 1);
  // One character goes in per item, a blank for an empty text, so that a position in hot_keys_
  // plus 1 is the item's number. Items after the twelfth get no hot key.
  if (hot_keys_.size() < 12)
    hot_keys_ += static_cast<char>(std::toupper(static_cast<unsigned char>(it.text.empty() ? ' ' : it.text[0])));
  it.column = next_column_;
  // "Quit" at column 5 puts the next item at column 11: four letters and two blanks.
  next_column_ += static_cast<int>(it.text.size()) + 2;
  items_.push_back(std::move(it));
}

// Call it after MenuInit, which sets the choice back to 0 (no default).
void PickMenu::MenuSetChoice(uint16_t number) { start_ = number; }

void PickMenu::MenuDone() { items_.clear(); }

void DetectYieldMethod() {}

bool YieldProcessor(int ms) { return CurrentConsole().WaitKey(ms); }

bool WaitKeyUntil(int64_t deadline_ms) {
  for (;;) {
    if (CarrierLost()) return false;
    const int64_t left = deadline_ms - CurrentClock().MonotonicMs();
    if (left <= 0) return false;
    // The wait is cut into slices of at most a second so that a lost carrier is noticed long
    // before a distant deadline.
    if (YieldProcessor(static_cast<int>(left < 1000 ? left : 1000))) return true;
  }
}

// A hang-up signal counts as well: the line may stay open after it.
bool CarrierLost() {
  if (HangUpSignalled()) return true;
  // A local console has no line to lose, so for it only the hang-up signal counts.
  if (!CurrentConsole().Remote()) return false;
  return CurrentConsole().CarrierLost() || (g_probe && g_probe->Lost());
}

void SetCarrierProbe(std::unique_ptr<CarrierProbe> probe) { g_probe = std::move(probe); }

uint16_t PickMenu::MenuChoose() {
  Console& c = CurrentConsole();
  if (items_.empty()) return kMenuNoAnswer;
  const bool ansi = c.Ansi();
  // Fixed once for the whole menu: moving the bar does not buy more time.
  const int64_t deadline = CurrentClock().MonotonicMs() + kMenuSeconds * 1000;
  auto& items = items_;
  const size_t n = items.size();

  for (const Item& it : items) ansi ? draw_normal(it) : draw_plain(it.text);
  // A choice of 0 or beyond the last item starts on the first one.
  current_ = start_ >= 1 && start_ <= n ? start_ - 1u : 0;
  if (!ansi) {
    // Wipes the comma that draw_plain left after the last item.
    c.Write("\b ");
    if (start_ != 0) c.Write("(Enter: " + items[current_].text + ") ");
  }

  for (;;) {
    if (ansi) draw_highlighted(items[current_]);
    if (!WaitKeyUntil(deadline)) {
      if (ansi) draw_normal(items[current_]);
      return kMenuNoAnswer;
    }
    int k = c.ReadKeyCode();
    // An extended key comes as 0 and then its scan code; multiplying by 256 keeps it apart from
    // every plain character.
    if (k == 0 && c.KeyWaiting()) k = 256 * c.ReadKeyCode();
    if (k == 256 * kScanLeft) {
      if (ansi) {
        draw_normal(items[current_]);
        // Adding n - 1 steps left without going below zero: of 4 items, index 0 becomes 3.
        current_ = (current_ + n - 1) % n;
      }
    } else if (k == 256 * kScanRight || k == ' ') {
      if (ansi) {
        draw_normal(items[current_]);
        current_ = (current_ + 1) % n;
      }
    } else if (k == kKeyEsc) {
      if (ansi) draw_normal(items[current_]);
      return kMenuNoAnswer;
    } else if (k == kKeyEnter) {
      return items[current_].number;
    } else if (k > 0 && k < 256) {
      char up = static_cast<char>(std::toupper(k));
      // When two items begin with the same letter, the one added first answers.
      size_t pos = hot_keys_.find(up);
      if (pos == std::string::npos) continue;
      uint16_t answer = static_cast<uint16_t>(pos + 1);
      if (ansi) {
        // The bar is moved onto the answer before returning, so the screen shows what was picked.
        if (items[current_].number != answer) {
          draw_normal(items[current_]);
          while (items[current_].number < answer) current_ = (current_ + 1) % n;
          while (items[current_].number > answer) current_ = (current_ + n - 1) % n;
          draw_highlighted(items[current_]);
        }
      } else {
        c.Write(std::string(1, up));
      }
      return answer;
    }
  }
}

}  // namespace telmor
