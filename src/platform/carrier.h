// The carrier of a serial port named by TELMOR_COMn: the data carrier
// detect line, read afresh on every call, as the menus and scans look at it
// while they wait on a caller whose line is a real modem port.
#pragma once

#include <memory>

namespace telmor {

class CarrierProbe {
 public:
  // Null when TELMOR_COMn is unset or names no device with modem lines.
  static std::unique_ptr<CarrierProbe> ForPort(int port);
  ~CarrierProbe();
  CarrierProbe(const CarrierProbe&) = delete;
  CarrierProbe& operator=(const CarrierProbe&) = delete;
  bool Lost() const;  // DCD is low (or the device went away)

 private:
  explicit CarrierProbe(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace telmor
