// The serial devices veltora-config lists, from a made-up /dev and /sys.
#include "serial/linux/serial_devices.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veltora {
namespace {

namespace fs = std::filesystem;

class SerialDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("veltora-devices-" + std::to_string(::getpid()));
    fs::create_directories(root / "dev");
    fs::create_directories(root / "sys/class/tty");
  }
  void TearDown() override { fs::remove_all(root); }

  // A device node stand-in; uart is its sysfs type (0: no UART behind it).
  void Add(const std::string& name, int uart = 4) {
    std::ofstream(root / "dev" / name).put('\0');
    fs::create_directories(root / "sys/class/tty" / name);
    std::ofstream(root / "sys/class/tty" / name / "type") << uart << "\n";
  }
  std::vector<SerialDevice> List(const std::map<Text, std::string>& ports = {}) {
    return ListSerialDevices(ports, (root / "dev").string(), (root / "sys").string());
  }

  fs::path root;
};

TEST_F(SerialDevicesTest, UartsNamedTtySWithLettersAreListedWithoutAComName) {
  // Names of ARM boards' UARTs beside the PC's, in natural order.
  for (const char* name : {"ttyS10", "ttySAC0", "ttyS2", "ttySTM0", "ttySC1", "ttyUSB0"}) Add(name);
  Add("ttyS3", 0);     // no UART behind it
  Add("ttySAC9", 0);
  Add("ttyS300");      // beyond COM255: no COM name opens it
  const std::vector<SerialDevice> devices = List();
  std::vector<std::string> paths;
  std::vector<std::string> names;
  for (const SerialDevice& d : devices) {
    paths.push_back(fs::path(d.path).filename().string());
    names.push_back(d.comNames.empty() ? "-" : d.comNames.front());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"ttyS2", "ttyS10", "ttyS300", "ttySAC0", "ttySC1",
                                              "ttySTM0", "ttyUSB0"}));
  EXPECT_EQ(names, (std::vector<std::string>{"COM3", "COM11", "-", "-", "-", "-", "-"}));
}

TEST_F(SerialDevicesTest, AMappedLetteredUartCarriesItsComName) {
  Add("ttySAC0");
  const std::string path = (root / "dev/ttySAC0").string();
  const std::vector<SerialDevice> devices = List({{u"com7", path}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].comNames, std::vector<std::string>{"COM7"});
}

}  // namespace
}  // namespace veltora
