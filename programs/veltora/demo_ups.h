// veltora --demo's UPS: the simulator veltora-upssim as a child process on a
// pseudo-terminal of its own, ended with the program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace veltora {

class DemoUps {
 public:
  DemoUps() = default;
  ~DemoUps() { Stop(); }
  DemoUps(const DemoUps&) = delete;
  DemoUps& operator=(const DemoUps&) = delete;

  // Starts the simulator and reads the device it prints first. On failure
  // returns an error line for the user.
  std::optional<std::string> Start();
  // Ends the simulator (killed when it does not end within a few seconds).
  void Stop();

  const std::string& Device() const { return m_device; }
  pid_t Pid() const { return m_pid; }
  // The simulator's output, to be kept drained; -1 when it is not running.
  int OutputFd() const { return m_out; }

 private:
  bool ReadFirstLine(std::string& line);

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_device;
};

}  // namespace veltora
