// What the settings file's neighbourhood may hold before a program takes it:
// a lock file that is a FIFO, a folder or a link hangs and redirects no one;
// as root (or as the service) only root's file in root's folder is read or
// written, and a symbolic link is never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/veltora_dlg.h"
#include "settings/linux/reg_file_registry.h"
#include "tests/fakes/fakes.h"
#include "tests/settings/linux/hive_test_util.h"

namespace veltora::test {
namespace {

constexpr char kHive[] =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n"
    "\"Shutdown Time\"=dword:00000078\n";

// A writer meets something other than a lock file at <file>.lock: it gives up
// at once with an error, leaves the thing and the file alone, and so does the
// first run that would create the file.
TEST(HiveLock, ALockThatIsNoFileFailsAtOnce) {
  const struct Case {
    const char* what;
    bool fileExists;
    int (*make)(const std::string& lock);
  } cases[] = {
      {"a FIFO", true, [](const std::string& l) { return ::mkfifo(l.c_str(), 0666); }},
      {"a FIFO on the first run", false, [](const std::string& l) { return ::mkfifo(l.c_str(), 0666); }},
      {"a folder", true, [](const std::string& l) { return ::mkdir(l.c_str(), 0755); }},
      {"a link to a FIFO", true,
       [](const std::string& l) {
         const std::string fifo = l + ".fifo";
         return ::mkfifo(fifo.c_str(), 0666) | ::symlink(fifo.c_str(), l.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "veltora.reg";
    if (c.fileExists) WriteFile(path, kHive);
    ASSERT_EQ(c.make(path + ".lock"), 0);
    const auto result = RunWithin(5, [&] {
      RegFileRegistry reg(path);
      RegHandle h = 0;
      const auto delay = DwordBytes(30);
      ErrorCode rc = reg.CreateKey(kSettingsKeyPath, kKeyReadWrite, h);
      if (rc == kErrorSuccess) rc = reg.SetValue(h, kValueShutdownTime, kRegDword, delay.data(), 4);
      return std::to_string(rc);
    });
    ASSERT_TRUE(result.has_value()) << "the writer hangs";
    EXPECT_NE(*result, "0");
    EXPECT_EQ(c.fileExists ? ReadFile(path) : "", c.fileExists ? kHive : "");
    EXPECT_EQ(FileExists(path), c.fileExists);
  }
}

}  // namespace
}  // namespace veltora::test
