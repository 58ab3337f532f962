// The nut:// password file: read only when this user alone can read it.
#include "serial/linux/nut_password_file.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace veltora {
namespace {

namespace fs = std::filesystem;

TEST(NutPasswordFileTest, OnlyAFileOfThisUserAloneIsRead) {
  // The process id in the folder name keeps test runs that overlap from sharing files.
  const fs::path folder =
      fs::temp_directory_path() / ("veltora-pw-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The owner's name appears in the refusal messages checked below.
  const std::string me = getpwuid(::geteuid())->pw_name;
  // Writes the file, then sets its mode with chmod, so the mode is exactly the one asked for,
  // whatever the umask.
  const auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    const fs::path path = folder / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path.string();
  };
  struct Case {
    std::string path;
    std::optional<std::string> password;
    std::string problem;
  };
  // Only the first line is taken, and the space inside it is kept.
  const std::string good = write("good", "s3cr et\nsecond line\n", 0600);
  // The CR before the newline is dropped, and a read-only 0400 file is accepted.
  const std::string crlf = write("crlf", "pw\r\n", 0400);
  const std::string world = write("world", "pw\n", 0644);
  const std::string group = write("group", "pw\n", 0640);
  const std::string empty = write("empty", "\n", 0600);
  const std::string large = write("large", std::string(5000, 'x'), 0600);
  // The link points at the good file, yet it is refused as a link.
  fs::create_symlink(good, folder / "link");
  const Case cases[] = {
      {good, "s3cr et", ""},
      {crlf, "pw", ""},
      {world, std::nullopt,
       world + ": group or others may read it (owner " + me + ", mode 0644): refused; chmod 600 it"},
      {group, std::nullopt,
       group + ": group or others may read it (owner " + me + ", mode 0640): refused; chmod 600 it"},
      {empty, std::nullopt, empty + ": holds no password"},
      {large, std::nullopt, large + ": is too large for a password: refused"},
      {(folder / "link").string(), std::nullopt,
       (folder / "link").string() + ": is a symbolic link: refused"},
      {folder.string(), std::nullopt, folder.string() + ": is no regular file: refused"},
      {(folder / "none").string(), std::nullopt,
       (folder / "none").string() + ": cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    const NutChannel::Password got = ReadNutPasswordFile(c.path);
    EXPECT_EQ(got.password, c.password) << c.path;
    EXPECT_EQ(got.problem, c.problem) << c.path;
  }
  // Only root can chown the file to user 65534. The file is 0600, yet it is refused because its
  // owner is not the caller.
  if (::geteuid() == 0) {
    // Root reads no password another user could have written.
    const std::string foreign = write("foreign", "pw\n", 0600);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ReadNutPasswordFile(foreign).problem,
              foreign + ": belongs to another user (owner " + getpwuid(65534)->pw_name +
                  ", mode 0600): refused");
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veltora
