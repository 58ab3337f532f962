// The single-instance name against real second processes: it exists while a
// process holds it, vanishes when that process is killed, and a file left
// behind by a dead instance does not count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/instance_guard.h"
#include "app/linux/lock_file_guard.h"

namespace veltora {
namespace {

// Built the way the instance checker builds its name from INSTANCE_GUID, so LockFileNamedObjects
// and CInstanceChecker below refer to the same lock.
const Text kName = Text(INSTANCE_GUID) + kInstanceNameSuffix;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, which is why the string must be writable.
    // Failure aborts because no test can run without the folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "veltora-guard-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A second process that runs body and then stays until killed. Its first
// byte on the pipe is body's result.
class Holder {
 public:
  // The pipe carries one byte from child to parent. The parent blocks in read until body has
  // finished, so Succeeded is settled once the constructor returns.
  explicit Holder(const std::function<bool()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      const char result = body() ? '1' : '0';
      // _exit skips the destructors and atexit handlers copied from the parent.
      if (::write(fds[1], &result, 1) != 1) ::_exit(2);
      // pause returns only after a caught signal, hence the loop. The child keeps whatever body
      // acquired until Kill ends it.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char result = 0;
    // A child that dies before writing makes read return 0 bytes, which counts as failure.
    m_ok = ::read(fds[0], &result, 1) == 1 && result == '1';
    ::close(fds[0]);
  }
  ~Holder() { Kill(); }
  bool Succeeded() const { return m_ok; }
  void Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_ok = false;
};

// Runs body in a child that ends at once; true when body returned true.
bool InChild(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  // _exit keeps the child from running gtest teardown or the parent's destructors.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal also counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class GuardTest : public ::testing::Test {
 protected:
  // Every Space uses the shared temporary runtime folder, and the fallback base is a path that
  // does not exist.
  LockFileNamedObjects Space() const { return LockFileNamedObjects(runtime.Path(), "/nonexistent"); }
  TempDir runtime;
};

TEST_F(GuardTest, NameExistsWhileAnotherProcessHoldsItAndVanishesWhenItIsKilled) {
  Holder first([&] { return Space().Create(kName, 0x00C0FFEE); });
  ASSERT_TRUE(first.Succeeded());
  auto space = Space();
  EXPECT_TRUE(space.Exists(kName));
  // The lock file holds the 32-bit value passed to Create, low byte first: 0x00C0FFEE is stored as
  // EE FF C0 00.
  EXPECT_EQ(ReadFile(space.LockPath(kName, false)), std::string("\xEE\xFF\xC0\x00", 4));
  // A second copy sees the first, and cannot take the name from it.
  EXPECT_FALSE(InChild([&] { return Space().Create(kName, 1); }));
  CInstanceChecker second(space, INSTANCE_GUID);
  EXPECT_TRUE(second.IsAnotherInstanceRunning());

  first.Kill();
  // Exists turns false as soon as the holder is killed, because it goes by a live holder and not
  // by the file.
  EXPECT_FALSE(space.Exists(kName));
  EXPECT_FALSE(second.IsAnotherInstanceRunning());
  // After the first copy died, a new start registers normally.
  Holder next([&] {
    auto own = Space();
    CInstanceChecker checker(own, INSTANCE_GUID);
    return !checker.IsAnotherInstanceRunning() && checker.RegisterAsFirstInstance(7);
  });
  EXPECT_TRUE(next.Succeeded());
  EXPECT_TRUE(space.Exists(kName));
}

TEST_F(GuardTest, StaleLockFileDoesNotCount) {
  auto space = Space();
  const std::string path = space.LockPath(kName, true);
  ASSERT_FALSE(path.empty());
  // Written without holding any lock, like a file left behind by a crashed instance.
  std::ofstream(path) << "left by a crash";
  EXPECT_FALSE(space.Exists(kName));
  EXPECT_TRUE(InChild([&] { return Space().Create(kName, 2); }));
}

TEST_F(GuardTest, SameProcessCannotCreateTwiceAndSeesItsOwnName) {
  EXPECT_TRUE(InChild([&] {
    auto space = Space();
    // Within one process the name cannot be created twice, whether through the same object or
    // through a second object over the same folder.
    return space.Create(kName, 3) && space.Exists(kName) && !space.Create(kName, 4) &&
           !LockFileNamedObjects(runtime.Path(), "/nonexistent").Create(kName, 5);
  }));
}

TEST_F(GuardTest, NamesThatAreNotPlainFileNamesAreRefused) {
  auto space = Space();
  int index = 0;
  for (const Text& bad : {Text(u""), Text(u"."), Text(u".."), Text(u"../escape"), Text(u"a/b"),
                          Text(u"line\nbreak"), Text(u"nul\0x", 5), Text(1, static_cast<char16_t>(0xD800)), Text(201, u'x')}) {
    SCOPED_TRACE("name " + std::to_string(index++));
    EXPECT_EQ(space.LockPath(bad, true), "");
    EXPECT_FALSE(space.Exists(bad));
    EXPECT_FALSE(InChild([&] { return Space().Create(bad, 1); }));
  }
  // The runtime folder is still empty, so no refused name created a file.
  EXPECT_EQ(std::filesystem::directory_iterator(runtime.Path()), std::filesystem::directory_iterator());
}

TEST(GuardDirectory, RuntimeFolderFirstElseAPrivateFolderOfTheUser) {
  TempDir base;
  TempDir runtime;
  // The fallback folder the guard is expected to use: veltora- followed by the uid, inside the
  // base.
  const std::string fallback = base.Path() + "/veltora-" + std::to_string(::getuid());
  const std::string elsewhere = base.Path() + "/elsewhere";
  // A private folder of this user, used as the target of the symlink case.
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);

  EXPECT_EQ(LockFileNamedObjects(runtime.Path(), base.Path()).Directory(true), runtime.Path());
  // Without a usable runtime folder nothing is made just to look a name up.
  EXPECT_EQ(LockFileNamedObjects("", base.Path()).Directory(false), "");
  // A relative runtime path is not usable, so the name is not found.
  EXPECT_FALSE(LockFileNamedObjects("relative/dir", base.Path()).Exists(kName));
  EXPECT_FALSE(std::filesystem::exists(fallback));

  const struct Case {
    const char* what;
    std::function<void()> prepare;
    bool usable;
  } cases[] = {
      {"made when missing", [] {}, true},
      {"open to others", [&] { ::mkdir(fallback.c_str(), 0755); ::chmod(fallback.c_str(), 0755); }, false},
      {"a link to a private folder", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), fallback.c_str()), 0); }, false},
      {"a file", [&] { std::ofstream(fallback) << "x"; }, false},
      {"another user's", [&] {
         // Only root can chown to another uid. Otherwise prepare does nothing, the folder is
         // created normally, and the case is expected to be usable.
         if (::geteuid() != 0) return;
         ::mkdir(fallback.c_str(), 0700);
         ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
       }, ::geteuid() != 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Every case starts with no fallback entry at all.
    std::filesystem::remove_all(fallback, ec);
    c.prepare();
    const std::string dir = LockFileNamedObjects("", base.Path()).Directory(true);
    EXPECT_EQ(dir, c.usable ? fallback : "");
    // Create runs in a child, so any lock it takes is released before the next case.
    EXPECT_EQ(InChild([&] { return LockFileNamedObjects("", base.Path()).Create(kName, 1); }), c.usable);
    if (c.usable) {
      struct stat st {};
      // lstat, so a symlink is examined itself rather than its target.
      ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
      // A usable fallback must end up mode 0700 and owned by the real user.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, ::getuid());
    }
  }
}

}  // namespace
}  // namespace veltora
