// The driver's end of NUT's driver socket: a Unix stream socket in NUT's
// state folder that upsd (and tools such as upsdrvctl) connect to. Requests
// are answered from the driver's state; changes of the state go to every
// connection the moment they are made. Lines and connections are bounded,
// and a peer that stops reading is dropped rather than buffered without end.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>

#include "ups/nut_driver_state.h"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace veltora {

class DriverSocket {
 public:
  static constexpr std::size_t kMaxConnections = 16;
  static constexpr std::size_t kMaxLineBytes = 1024;
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;

  using LogSink = std::function<void(const std::string&)>;

  DriverSocket(sd_event* event, NutDriverState& state, std::string pid, LogSink log = {});
  ~DriverSocket();  // closes every connection, removes the socket file
  DriverSocket(const DriverSocket&) = delete;
  DriverSocket& operator=(const DriverSocket&) = delete;

  // Creates the socket (mode 0660). A socket file left behind by a driver
  // that is gone is replaced; one that still answers is not. Returns an
  // empty string or one line saying why not.
  std::string Listen(const std::string& path);
  // Sends a line (with its newline) to every connection.
  void Broadcast(const std::string& line);

  std::size_t Connections() const { return m_connections.size(); }
  const std::string& Path() const { return m_path; }

 private:
  struct Connection {
    DriverSocket* owner = nullptr;
    int fd = -1;
    sd_event_source* source = nullptr;
    std::string input;
    bool skipping = false;  // inside an overlong line, up to its newline
    std::string output;
  };

  static int OnAccept(sd_event_source* source, int fd, std::uint32_t events, void* self);
  static int OnConnection(sd_event_source* source, int fd, std::uint32_t events, void* conn);
  void Read(Connection& conn);
  // False when the connection was closed (the reference is gone then).
  bool Send(Connection& conn, const std::string& data);
  bool Flush(Connection& conn);
  void Close(Connection& conn);
  void Log(const std::string& line) const;

  sd_event* m_event;
  NutDriverState& m_state;
  std::string m_pid;
  LogSink m_log;
  std::string m_path;
  int m_listenFd = -1;
  sd_event_source* m_listenSource = nullptr;
  std::list<Connection> m_connections;  // nodes stay put: sources point at them
  bool m_refusedLogged = false;
};

}  // namespace veltora
