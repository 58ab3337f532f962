// The driver opens the port root's ups.conf names, whatever the settings
// file's Ports key (writable for the dialout group) says about that name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "ups/nut/driver_port.h"

namespace veltora {
namespace {

// Builds the driver's port resolver while a registry hive whose Ports key maps several names to
// other devices is in place. It then checks that each name resolves only by its own form: device
// paths pass through, COM names become serial devices, and anything else resolves to nothing,
// including a name the hive maps.
TEST(DriverPort, UpsConfNameAloneDecidesAndThePortsKeyIsIgnored) {
  char dir[] = "/tmp/veltora-driver-port-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string hive = std::string(dir) + "/veltora.reg";
  std::ofstream(hive) << "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\r\n"
                         "\"/dev/ttyS0\"=\"/dev/pts/1\"\r\n"
                         "\"COM2\"=\"/dev/pts/1\"\r\n"
                         "\"ups\"=\"/dev/ttyUSB0\"\r\n";
  // The hive and its variable exist only while the resolver is built; every lookup below runs
  // after both are gone.
  ASSERT_EQ(setenv("VELTORA_HIVE", hive.c_str(), 1), 0);
  const PortResolver resolve = DriverPortResolver();
  unsetenv("VELTORA_HIVE");
  unlink(hive.c_str());
  rmdir(dir);

  const struct {
    Text name;
    std::optional<std::string> device;
  } cases[] = {
      {u"/dev/ttyS0", "/dev/ttyS0"},
      {u"COM2", "/dev/ttyS1"},
      {u"com1", "/dev/ttyS0"},
      {u"/dev/serial/by-id/usb-ups", "/dev/serial/by-id/usb-ups"},
      {u"ups", std::nullopt},
      {u"/etc/shadow", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(resolve(c.name), c.device);
  }
}

}  // namespace
}  // namespace veltora
