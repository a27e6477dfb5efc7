#include "platform/pick_menu.h"

#include <cctype>
#include <vector>

#include "platform/clock.h"
#include "platform/carrier.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace telmor {
namespace {

struct Item {
  int column = 0;
  uint16_t number = 0;
  std::string text;
};

struct Menu {
  int next_column = 1;
  int row = 1;
  std::vector<Item> items;  // the ring: the last item's next is the first
  size_t current = 0;
};

Menu g_menu;
std::string g_hot_keys;
MenuColors g_colors;
std::unique_ptr<CarrierProbe> g_probe;  // the modem port's carrier line, if any

void draw_normal(const Item& it) {
  Console& c = console();
  c.MoveCursor(it.column - 1, g_menu.row);
  c.Write(" ");
  c.SetColor(g_colors.hot_key);
  c.Write(it.text.substr(0, 1));
  c.SetColor(g_colors.item);
  c.Write(it.text.size() > 1 ? std::string_view(it.text).substr(1) : std::string_view());
  c.SetColor(g_colors.normal);
  c.Write(" ");
}

void draw_highlighted(const Item& it) {
  Console& c = console();
  c.MoveCursor(it.column - 1, g_menu.row);
  c.SetAttribute(static_cast<uint8_t>(g_colors.bar_foreground + 16 * g_colors.bar_background));
  c.Write(" " + it.text + " ");
  c.SetAttribute(0);
  c.Write(" \b");
  c.SetColor(g_colors.normal);
}

void draw_plain(const Item& it) {
  std::string s(1, ' ');
  if (!it.text.empty()) {
    s.push_back(it.text[0]);
    s.push_back(')');
    s.append(it.text, 1, std::string::npos);
  }
  s.push_back(',');
  console().Write(s);
}

}  // namespace

void MenuInit(int column, int row) {
  g_menu = Menu{};
  g_menu.next_column = column;
  g_menu.row = row;
  g_hot_keys.clear();
}

void MenuAddItem(std::string_view text) {
  Item it;
  it.text = std::string(text.substr(0, 12));
  it.number = static_cast<uint16_t>(g_menu.items.size() + 1);
  if (g_hot_keys.size() < 12)
    g_hot_keys += static_cast<char>(std::toupper(static_cast<unsigned char>(it.text.empty() ? ' ' : it.text[0])));
  it.column = g_menu.next_column;
  g_menu.next_column += static_cast<int>(it.text.size()) + 2;
  g_menu.items.push_back(std::move(it));
}

void MenuDone() { g_menu.items.clear(); }

const std::string& MenuHotKeys() { return g_hot_keys; }

void DetectYieldMethod() {}

bool YieldProcessor(int ms) { return console().WaitKey(ms); }

// A hang-up signal counts as well: the line may stay open after it.
bool CarrierLost() {
  if (HangUpSignalled()) return true;
  if (!console().Remote()) return false;
  return console().CarrierLost() || (g_probe && g_probe->Lost());
}

void SetCarrierProbe(std::unique_ptr<CarrierProbe> probe) { g_probe = std::move(probe); }

void MenuSetColors(const MenuColors& colors) { g_colors = colors; }

uint16_t MenuChoose() {
  Console& c = console();
  if (g_menu.items.empty()) return 0;
  const bool ansi = c.Ansi();
  const int64_t deadline = clock_source().monotonic_ms() + kMenuSeconds * 1000;
  auto& items = g_menu.items;
  const size_t n = items.size();

  for (const Item& it : items) ansi ? draw_normal(it) : draw_plain(it);
  g_menu.current = 0;
  if (!ansi) c.Write("\b ");

  for (;;) {
    if (ansi) draw_highlighted(items[g_menu.current]);
    bool key = false;
    bool gone = false;
    for (;;) {
      if (CarrierLost()) { gone = true; break; }
      int64_t left = deadline - clock_source().monotonic_ms();
      if (left <= 0) { gone = true; break; }
      // Wake at least once a second so a lost carrier is seen in time.
      if (YieldProcessor(static_cast<int>(left < 1000 ? left : 1000))) { key = true; break; }
    }
    if (gone || !key) {
      if (ansi) draw_normal(items[g_menu.current]);
      return 0;
    }
    int k = c.ReadKeyCode();
    if (k == 0 && c.KeyWaiting()) k = 256 * c.ReadKeyCode();
    if (k == 256 * kScanLeft) {
      if (ansi) {
        draw_normal(items[g_menu.current]);
        g_menu.current = (g_menu.current + n - 1) % n;
      }
    } else if (k == 256 * kScanRight || k == ' ') {
      if (ansi) {
        draw_normal(items[g_menu.current]);
        g_menu.current = (g_menu.current + 1) % n;
      }
    } else if (k == kKeyEsc) {
      if (ansi) draw_normal(items[g_menu.current]);
      return 0;
    } else if (k == kKeyEnter) {
      return items[g_menu.current].number;
    } else if (k > 0 && k < 256) {
      char up = static_cast<char>(std::toupper(k));
      size_t pos = g_hot_keys.find(up);
      if (pos == std::string::npos) continue;
      uint16_t answer = static_cast<uint16_t>(pos + 1);
      if (ansi) {
        if (items[g_menu.current].number != answer) {
          draw_normal(items[g_menu.current]);
          while (items[g_menu.current].number < answer) g_menu.current = (g_menu.current + 1) % n;
          while (items[g_menu.current].number > answer) g_menu.current = (g_menu.current + n - 1) % n;
          draw_highlighted(items[g_menu.current]);
        }
      } else {
        c.Write(std::string(1, up));
      }
      return answer;
    }
  }
}

}  // namespace telmor
