#include "platform/serial/receive_name.h"

namespace telmor {

std::string received_base_name(std::string_view sent) {
  size_t cut = sent.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? sent : sent.substr(cut + 1);
  // A drive prefix "X:" with no separator after it ("C:EVIL.REP").
  if (base.size() >= 2 && base[1] == ':' &&
      ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z')))
    base.remove_prefix(2);
  if (base.empty() || base == "." || base == "..") return {};
  for (char ch : base) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return {};
  }
  return std::string(base);
}

std::string printable_name(std::string_view sent) {
  std::string out(sent.substr(0, 79));
  for (char& ch : out) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) ch = '?';
  }
  return out;
}

}  // namespace telmor
