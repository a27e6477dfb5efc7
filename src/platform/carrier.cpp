#include "platform/carrier.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace telmor {

std::unique_ptr<CarrierProbe> CarrierProbe::ForPort(int port) {
  const std::string var = "TELMOR_COM" + std::to_string(port);
  const char* dev = std::getenv(var.c_str());
  if (!dev || !*dev) return nullptr;
  // Opened without waiting for a carrier and without becoming our terminal;
  // the probe only reads the modem lines and never touches the line's modes.
  int fd = open(dev, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) {
    close(fd);
    return nullptr;  // no modem lines: end of input stands for the carrier
  }
  return std::unique_ptr<CarrierProbe>(new CarrierProbe(fd));
}

CarrierProbe::~CarrierProbe() { close(fd_); }

bool CarrierProbe::Lost() const {
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return true;
  return (bits & TIOCM_CD) == 0;
}

}  // namespace telmor
