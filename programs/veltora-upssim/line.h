// The line the simulated UPS sends on: a pseudo-terminal it opens itself, or
// a serial device (or FIFO) that exists already.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace upssim {

enum class SendResult {
  Sent,
  NoReader,  // a pseudo-terminal nobody has open: a real line drops the bytes
  Full,      // the receiver does not read; nothing or only part was sent
  Failed,
};

class Line {
 public:
  // A new pseudo-terminal in raw mode. On failure returns null and sets error.
  static std::unique_ptr<Line> OpenPty(std::string& error);
  // An existing character device or FIFO; a terminal is set to 9600 8N1 raw.
  static std::unique_ptr<Line> OpenDevice(const std::string& path, std::string& error);

  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const std::string& Path() const { return m_path; }
  bool IsPty() const { return m_pty; }

  SendResult Send(const std::vector<std::uint8_t>& bytes);
  // Best effort: a pseudo-terminal has no line to break.
  void SendBreak();

 private:
  Line(int fd, std::string path, bool pty) : m_fd(fd), m_path(std::move(path)), m_pty(pty) {}
  void DrainInput();

  int m_fd;
  std::string m_path;
  bool m_pty;
};

// Points `link` at `target`, replacing an older symbolic link there but
// nothing else. Returns false and sets error on failure.
bool PointLink(const std::string& link, const std::string& target, std::string& error);
// Removes `link` if it still points at `target`.
void RemoveLink(const std::string& link, const std::string& target);

}  // namespace upssim
