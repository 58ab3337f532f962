// A UPS line for tests: a pseudo-terminal whose master side the test writes
// to, and a device path that can vanish and come back.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serial/serial_channel.h"

namespace veltora::test {

class Pty {
 public:
  Pty() {
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) == 0) m_path = name;
  }
  ~Pty() {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return m_path; }
  int Master() const { return m_master; }
  void Send(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
  void Send(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  // What the slave side is set to, seen through the test's own descriptor.
  termios SlaveSettings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(m_slave, &t), 0);
    return t;
  }
  void SetSlave(const termios& t) { ASSERT_EQ(::tcsetattr(m_slave, TCSANOW, &t), 0); }
  // True once the slave's input queue holds bytes (seen through the test's
  // own descriptor, which shares the queue with the channel's).
  bool WaitQueued(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    pollfd pfd{m_slave, POLLIN, 0};
    return ::poll(&pfd, 1, int(timeout.count())) == 1;
  }
  // Unplugs the line: the slave is hung up for good.
  void CloseMaster() {
    ::close(m_master);
    m_master = -1;
  }
  // The same, and the test's own slave descriptor goes too.
  void HangUp() {
    CloseMaster();
    ::close(m_slave);
    m_slave = -1;
  }

 private:
  void Write(const void* data, std::size_t size) {
    ASSERT_EQ(::write(m_master, data, size), static_cast<ssize_t>(size));
  }

  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
};

// A path the test controls, standing for a device node that can vanish and
// come back (a USB adapter unplugged and plugged in again). Pointing at a
// symlink also keeps a hung-up channel from ever opening somebody else's new
// pty under a recycled /dev/pts number.
class DeviceLink {
 public:
  DeviceLink() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltora-line-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    m_dir = templ;
    m_link = m_dir + "/ups";
  }
  ~DeviceLink() {
    ::unlink(m_link.c_str());
    ::rmdir(m_dir.c_str());
  }
  const std::string& Path() const { return m_link; }
  void PointAt(const std::string& target) {
    ::unlink(m_link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), m_link.c_str()), 0) << std::strerror(errno);
  }
  void Remove() { ::unlink(m_link.c_str()); }

 private:
  std::string m_dir;
  std::string m_link;
};

// Drains the channel as the dialog does: one byte per read until none comes.
inline std::string DrainLikeTheDialog(ISerialChannel& channel) {
  std::string got;
  for (;;) {
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    channel.Read(&byte, 1, count, kInfinite);
    if (count == 0) return got;
    got += char(byte);
  }
}

}  // namespace veltora::test
