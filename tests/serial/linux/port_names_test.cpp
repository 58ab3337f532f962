/*
 * Checks how port names become device paths. The default resolver, as the cases show, turns COM1
 * to COM255 (any case, no leading zero, no extra characters) into /dev/ttyS one below the number,
 * and accepts only plain paths under /dev. It refuses everything else with an empty optional. A
 * resolver built from a name-to-path mapping looks up the mapping first, ignoring case, and falls
 * back to the default only for names the mapping lacks.
 */
#include "serial/linux/port_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltora {
namespace {

struct NameCase {
  Text name;
  // The expected device path; nullopt means the name must be refused.
  std::optional<std::string> path;
};

TEST(PortNames, DefaultResolverMapsComNamesAndDevicePathsOnly) {
  // Example: COM20 gives /dev/ttyS19. The explicit length 13 keeps the embedded NUL inside the
  // name, and the ä case expects the path encoded as UTF-8.
  const NameCase cases[] = {
      {u"COM1", "/dev/ttyS0"},
      {u"COM9", "/dev/ttyS8"},
      {u"COM10", "/dev/ttyS9"},
      {u"COM20", "/dev/ttyS19"},
      {u"com3", "/dev/ttyS2"},
      {u"cOm255", "/dev/ttyS254"},
      {u"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {u"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {u"/dev/serial/by-id/usb-Gr\u00e4tz-if00", "/dev/serial/by-id/usb-Gr\xc3\xa4tz-if00"},
      {u"COM0", std::nullopt},
      {u"COM256", std::nullopt},
      {u"COM01", std::nullopt},
      {u"COM", std::nullopt},
      {u"COM1 ", std::nullopt},
      {u"COM-1", std::nullopt},
      {u"LPT1", std::nullopt},
      {u"", std::nullopt},
      {u"ttyS0", std::nullopt},
      {u"dev/ttyS0", std::nullopt},
      {u"/dev/", std::nullopt},
      {u"/etc/passwd", std::nullopt},
      {u"/tmp/fifo", std::nullopt},
      {u"/dev/../etc/passwd", std::nullopt},
      {u"/dev/./ttyS0/..", std::nullopt},
      {Text(u"/dev/ttyS0\0/x", 13), std::nullopt},
      {Text(u"/dev/tty\xD800"), std::nullopt},  // unpaired surrogate
  };
  for (const auto& c : cases) {
    // Each UTF-16 unit is narrowed to one char, so only ASCII names print readably.
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(DefaultPortResolver(c.name), c.path);
  }
}

TEST(PortNames, MappingComesFirstIgnoresCaseAndStaysUnderDev) {
  PortResolver resolve = MakePortResolver({{u"COM3", "/dev/ttyUSB0"},
                                           {u"ups", "/dev/serial/by-id/usb-ups"},
                                           {u"COM5", "/etc/passwd"}});
  EXPECT_EQ(resolve(u"COM3"), "/dev/ttyUSB0");
  EXPECT_EQ(resolve(u"com3"), "/dev/ttyUSB0");
  EXPECT_EQ(resolve(u"UPS"), "/dev/serial/by-id/usb-ups");
  EXPECT_EQ(resolve(u"COM4"), "/dev/ttyS3");  // unmapped names fall back
  // A bad mapping must not fall back to /dev/ttyS4 behind the user's back.
  EXPECT_EQ(resolve(u"COM5"), std::nullopt);
  EXPECT_EQ(resolve(u"nonsense"), std::nullopt);
}

}  // namespace
}  // namespace veltora
