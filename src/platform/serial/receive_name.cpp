#include "platform/serial/receive_name.h"

#include "platform/base_name.h"
#include "platform/charset.h"

namespace telmor {

// The one base-name rule for names from outside, shared with the archive
// reader.
std::string ReceivedBaseName(std::string_view sent) { return BaseName(sent); }

std::string PrintableName(std::string_view sent) { return PrintableText(sent.substr(0, 79)); }

}  // namespace telmor
