// libFuzzer target: the ZMODEM receiver fed arbitrary line bytes (see
// serial_receive.h for what must hold).
#include "serial_receive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return telmor::fuzz::ReceiveOne(telmor::serial::Protocol::kZmodem, data, size);
}
