// What the settings file's neighbourhood may hold before a program takes it:
// a lock file that is a FIFO, a folder or a link hangs and redirects no one;
// as root (or as the service) only root's file in root's folder is read or
// written, and a symbolic link is never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>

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

struct Loaded {
  std::string port;
  std::uint32_t delay;
  std::int32_t stop;
  std::string said;  // what the store logged
};

// The dialog's load through the store as a program acting as root takes it.
Loaded LoadAsRoot(const std::string& path,
                  RegFileRegistry::WriteAccess writeAccess = RegFileRegistry::WriteAccess::kSaidWhenMissing) {
  std::string said;
  FakeWorld world;
  RegFileRegistry registry(
      path, HiveTrust::kRootOnly, [&](const std::string& line) { said += line + "\n"; }, writeAccess);
  CVeltoraDlg dlg(DialogServices{world.timers, world.clock, world.tray, world.serial, registry,
                                 world.named, world.shutdown, world.controls, world.tips});
  Text port;
  dlg.LoadSettings(port);
  return {Utf8(port), dlg.m_nShutdownTime, dlg.m_bShutdownStop, said};
}

// As root, a file or folder that someone else could have written is neither
// read nor written: the load falls back to COM1, 30 s, 1 as for a key it may
// not open, and one line names the path, its owner and its mode.
TEST(HiveTrust, RootRefusesAFileOrFolderSomeoneElseCouldWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const struct Case {
    const char* what;
    const char* refused;  // "file" or "folder"
    const char* ownerAndMode;
    std::function<void(const std::string& folder, const std::string& file)> make;
  } cases[] = {
      {"a file of another user", "file", "owner nobody:root, mode 0644",
       [](const std::string&, const std::string& f) { ASSERT_EQ(::chown(f.c_str(), kNobody, 0), 0); }},
      {"a group-writable file", "file", "owner root:root, mode 0664",
       [](const std::string&, const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0664), 0); }},
      {"a world-writable file", "file", "owner root:root, mode 0646",
       [](const std::string&, const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0646), 0); }},
      {"a group-writable folder", "folder", "owner root:root, mode 0775",
       [](const std::string& d, const std::string&) { ASSERT_EQ(::chmod(d.c_str(), 0775), 0); }},
      {"a folder of another user", "folder", "owner nobody:root, mode 0755",
       [](const std::string& d, const std::string&) {
         ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
         ASSERT_EQ(::chown(d.c_str(), kNobody, 0), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(::chown(dir.Path().c_str(), 0, 0), 0);
    const std::string folder = dir / "etc-veltora";
    const std::string path = folder + "/veltora.reg";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteFile(path, kHive);
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    c.make(folder, path);

    const Loaded loaded = LoadAsRoot(path);
    EXPECT_EQ(loaded.port, "COM1");
    EXPECT_EQ(loaded.delay, 30u);
    EXPECT_EQ(loaded.stop, 1);
    const std::string named = std::string(c.refused) == "file" ? path : folder;
    EXPECT_EQ(loaded.said, "cannot open the settings for writing: " + named + ": refused (" +
                               c.ownerAndMode +
                               "): a program with root's power takes its settings only from a "
                               "file and folder that belong to root and that no group or other "
                               "user may write\n");
    EXPECT_TRUE(LoadPortMap(path, HiveTrust::kRootOnly).empty());
    EXPECT_EQ(ReadFile(path), kHive);
    EXPECT_FALSE(FileExists(path + ".lock"));

    // Root's default is this rule; a desktop user's rights follow the file.
    RegFileRegistry asRoot(path, DefaultHiveTrust(), [](const std::string&) {});
    RegHandle h = 0;
    EXPECT_EQ(asRoot.OpenKey(kSettingsKeyPath, kKeyRead, h), kErrorAccessDenied);
    EXPECT_EQ(asRoot.CreateKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorAccessDenied);
  }
}

// A symbolic link planted in the settings folder: root follows it neither to
// read nor to write, leaves its target alone and makes no lock beside it.
TEST(HiveTrust, RootFollowsNoLinkInTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  TempDir dir;
  const std::string elsewhere = dir / "root-only";
  const std::string target = elsewhere + "/shadow";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  WriteFile(target, kHive);
  const std::string folder = dir / "etc-veltora";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/veltora.reg";
  for (const std::string& to : {target, elsewhere + "/missing"}) {
    SCOPED_TRACE(to);
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(to.c_str(), path.c_str()), 0);
    const Loaded loaded = LoadAsRoot(path);
    EXPECT_EQ(loaded.port + "/" + std::to_string(loaded.delay), "COM1/30");
    EXPECT_EQ(loaded.said, "cannot open the settings for writing: " + path + ": refused: a symbolic link to " +
                               to + ", which a program with root's power does not follow\n");
    RegFileRegistry reg(path, HiveTrust::kRootOnly, [](const std::string&) {});
    RegHandle h = 0;
    EXPECT_NE(reg.CreateKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
    EXPECT_NE(reg.CreateKey(kPortsKeyPath, kKeyReadWrite, h), kErrorSuccess);
    EXPECT_TRUE(LoadPortMap(path, HiveTrust::kRootOnly).empty());
  }
  EXPECT_EQ(ReadFile(target), kHive);
  EXPECT_FALSE(FileExists(target + ".lock"));
  EXPECT_FALSE(FileExists(elsewhere + "/missing"));
  EXPECT_FALSE(FileExists(path + ".lock"));

  // The folder itself a link: refused as well.
  const std::string linkedFolder = dir / "linked";
  ASSERT_EQ(::symlink(elsewhere.c_str(), linkedFolder.c_str()), 0);
  EXPECT_NE(LoadAsRoot(linkedFolder + "/shadow").said.find(linkedFolder + ": refused: a symbolic link"),
            std::string::npos);
  EXPECT_EQ(ReadFile(target), kHive);
}

// The service running as its own user takes a file of root's or of its own
// that no one else may write, and is not told at every load that it may not
// write root's; one its group may write is refused.
TEST(HiveTrust, TheServiceUserTakesRootsFileOrItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string own = dir / "own";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  const std::string mine = own + "/mine.reg";
  const std::string roots = own + "/roots.reg";
  const std::string shared = own + "/shared.reg";
  for (const auto& [file, uid, mode] : {std::tuple{mine, kNobody, 0644}, std::tuple{roots, 0u, 0644},
                                        std::tuple{shared, kNobody, 0664}}) {
    WriteFile(file, kHive);
    ASSERT_EQ(::chown(file.c_str(), uid, kNobody), 0);
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
  }
  const std::string result = RunUnprivileged([&] {
    std::string out;
    for (const auto& file : {mine, roots, shared}) {
      const Loaded l = LoadAsRoot(file, RegFileRegistry::WriteAccess::kNotSaid);
      out += std::to_string(l.delay) + (l.said.find("refused") != std::string::npos ? " refused "
                                        : l.said.empty()                            ? " "
                                                                                    : " said ");
    }
    return out;
  });
  EXPECT_EQ(result, "120 120 30 refused ");
}

}  // namespace
}  // namespace veltora::test
