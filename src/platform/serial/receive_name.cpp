#include "platform/serial/receive_name.h"

#include "platform/base_name.h"

namespace telmor {

// The one base-name rule for names from outside, shared with the archive
// reader.
std::string ReceivedBaseName(std::string_view sent) { return BaseName(sent); }

std::string PrintableName(std::string_view sent) {
  std::string out(sent.substr(0, 79));
  for (char& ch : out) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) ch = '?';
  }
  return out;
}

}  // namespace telmor
