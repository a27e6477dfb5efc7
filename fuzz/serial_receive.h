// The body of the receiver targets: arbitrary bytes as everything a caller's
// program sends on the line while the door receives, through the in-memory
// line on a fake clock (time-outs pass at once). Odd-sized inputs end with
// the carrier gone, even-sized ones with a line that falls silent.
//
// The receiver must end; what it stored lies only in its directory, as
// regular files, and holds no more bytes than the line carried.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/serial/serial_service.h"

namespace telmor::fuzz {

inline int ReceiveOne(serial::Protocol protocol, const uint8_t* data, size_t size) {
  static Scratch scratch;
  scratch.Empty();
  FakeClock clock;
  SetClockSource(&clock);
  serial::MemoryLine line;
  line.Feed(std::vector<uint8_t>(data, data + size));
  if (size % 2 == 1) line.Cut();
  serial::SerialService service(line);
  const serial::TransferResult r = service.Receive(protocol, scratch.Path(), "FUZZ.REP");
  SetClockSource(nullptr);

  uint64_t stored = 0;
  for (const std::string& name : scratch.Names()) {
    struct stat st;
    Check(lstat((scratch / name).c_str(), &st) == 0 && S_ISREG(st.st_mode));
    stored += static_cast<uint64_t>(st.st_size);
  }
  // XMODEM keeps the padding of the last block, which the line carried too.
  Check(stored <= size);
  for (const std::string& path : r.files) Check(path.rfind(scratch.Path() + "/", 0) == 0);
  return 0;
}

}  // namespace telmor::fuzz
