/*
 * Cuts a file name down to its last part and recognises DOS device names, using plain ASCII tests
 * that do not depend on the locale. The two public functions do not call each other: BaseName lets
 * "CON" through, so code that needs both rules has to apply both.
 */
#include "platform/base_name.h"

#include <array>

namespace telmor {

namespace {

constexpr size_t kMaxNameBytes = 255;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_drive_prefix(std::string_view s) {
  if (s.size() < 2 || s[1] != ':') return false;
  char c = s[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds a alone, so upper_b must already be in capitals.
bool equals_upper(std::string_view a, std::string_view upper_b) {
  if (a.size() != upper_b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper_b[i]) return false;
  }
  return true;
}

}  // namespace

std::string BaseName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // A drive is only a drive at the front of a part ("C:NAME", "C:\DIR\NAME").
  if (is_drive_prefix(last)) last.remove_prefix(2);
  // Tested after the drive is cut off, so "C:" and "C:.." are refused as well as "dir/".
  if (last.empty() || last == "." || last == "..") return {};
  if (last.size() > kMaxNameBytes) return {};
  for (char c : last) {
    if (is_control(static_cast<unsigned char>(c))) return {};
  }
  return std::string(last);
}

bool IsDosDeviceName(std::string_view name) {
  // Cuts at the first dot: "con.tar.gz" gives "con". Without a dot, find returns npos and substr
  // keeps the whole name.
  std::string_view stem = name.substr(0, name.find('.'));
  // DOS ignores trailing blanks in a name: "CON " is the console too.
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 5> kFixed = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (std::string_view d : kFixed) {
    if (equals_upper(stem, d)) return true;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    std::string_view head = stem.substr(0, 3);
    if (equals_upper(head, "COM") || equals_upper(head, "LPT")) return true;
  }
  return false;
}

}  // namespace telmor
