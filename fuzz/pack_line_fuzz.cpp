// libFuzzer target: arbitrary bytes as a line of a message text. Packing and
// unpacking must give the line back:
//  - PackLine on a line without the bytes the reader takes as codes (a byte
//    1 anywhere, a first byte in 2..6) reads back exactly;
//  - StoredLine, packed or plain, on any line without a carriage return
//    reads back as the line without its bytes 1, less at most some leading
//    bytes in 2..6; it never holds a carriage return and never passes 255
//    characters.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/line_packing.h"
#include "host/message_text.h"

namespace {

bool reads_as_flags(char c) { return static_cast<uint8_t>(c) >= 2 && static_cast<uint8_t>(c) <= 6; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telmor;
  using telmor::fuzz::Check;
  std::string line;
  for (size_t i = 0; i < size && line.size() < kMaxLineLength; ++i)
    if (data[i] != 13) line += static_cast<char>(data[i]);

  std::string codes_out;  // the line as the reader can hold it: no byte 1
  for (char c : line)
    if (c != 1) codes_out += c;

  if (codes_out == line && (line.empty() || !reads_as_flags(line[0]))) {
    const std::string packed = PackLine(line);
    Check(packed.size() <= kMaxLineLength);
    Check(packed.find('\r') == std::string::npos);
    Check(UnpackLine(packed) == line);
  }

  for (bool pack : {false, true}) {
    const std::string stored = StoredLine(line, pack);
    Check(stored.size() <= kMaxLineLength);
    Check(stored.find('\r') == std::string::npos);
    const std::string back = UnpackLine(stored);
    // What is lost can only be leading bytes that would read as flags.
    Check(back.size() <= codes_out.size());
    const size_t dropped = codes_out.size() - back.size();
    Check(codes_out.compare(dropped, std::string::npos, back) == 0);
    for (size_t i = 0; i < dropped; ++i) Check(reads_as_flags(codes_out[i]));
  }
  return 0;
}
