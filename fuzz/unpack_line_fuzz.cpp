// libFuzzer target: arbitrary bytes as one stored message line. Unpacking
// must end, and every line it gives holds at most 255 characters.
//
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -I src
//     fuzz/unpack_line_fuzz.cpp src/host/message_text.cpp
//   ./a.out fuzz/corpus/unpack_line
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/message_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  if (telmor::UnpackLine(stored).size() > telmor::kMaxLineLength) std::abort();
  return 0;
}
