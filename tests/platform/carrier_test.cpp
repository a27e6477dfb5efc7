#include "platform/carrier.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "support/scratch.h"

namespace telmor {
namespace {

TEST(CarrierProbe, OnlyAPortWithModemLinesIsProbed) {
  unsetenv("TELMOR_COM3");
  EXPECT_EQ(CarrierProbe::ForPort(3), nullptr);  // no device named
  setenv("TELMOR_COM3", "/nonexistent/ttyS9", 1);
  EXPECT_EQ(CarrierProbe::ForPort(3), nullptr);  // none there
  test::ScratchDir d;
  test::WriteFile(d / "plain", "");
  setenv("TELMOR_COM3", (d / "plain").c_str(), 1);
  EXPECT_EQ(CarrierProbe::ForPort(3), nullptr);  // a file has no modem lines
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[256];
  ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
  setenv("TELMOR_COM3", name, 1);
  // A pseudo-terminal has no modem lines either: its end of input stands
  // for the carrier instead.
  EXPECT_EQ(CarrierProbe::ForPort(3), nullptr);
  close(master);
  close(slave);
  unsetenv("TELMOR_COM3");
}

}  // namespace
}  // namespace telmor
