// The channel a Linux program opens for the port name of its settings: the
// termios channel for a serial device, the nut:// channel over POSIX sockets
// for a UPS on a NUT server. Every Linux program builds its channel here.
#pragma once

#include <string>

#include "serial/linux/port_names.h"
#include "serial/linux/posix_nut_transport.h"
#include "serial/linux/termios_channel.h"
#include "serial/nut_channel.h"
#include "serial/port_dispatch_channel.h"
#include "settings/registry.h"

namespace veltora {

class LinuxPortChannel {
 public:
  // The serial side is driven by the loop's watcher and notifies lineSink
  // on the loop; the nut:// channel's worker posts to workerSink from its own
  // thread. resolver: port name to device, for the serial side. registry:
  // where the Ports mapping is read at each open. program: prefix of the log
  // lines the nut:// channel writes to stderr.
  struct Sinks {
    ILineWatcher& watcher;
    ISerialNotifySink& lineSink;
    ISerialNotifySink& workerSink;
  };
  LinuxPortChannel(const Sinks& sinks, PortResolver resolver, IRegistry& registry,
                   std::string program);
  // The same, with the nut:// channel's lines going to log instead.
  LinuxPortChannel(const Sinks& sinks, PortResolver resolver, IRegistry& registry,
                   NutChannel::Log log);

  ISerialChannel& Channel() { return m_dispatch; }
  const ISerialChannel& Channel() const { return m_dispatch; }
  TermiosChannel& Serial() { return m_serial; }
  const TermiosChannel& Serial() const { return m_serial; }
  // The port name of the latest open.
  const Text& PortName() const { return m_dispatch.LastPort(); }
  // What the open channel watches: the device node, or the nut:// address.
  std::string Target() const;
  // Where the nut:// channel reads its login password (at each login);
  // DefaultNutPasswordPath() unless set.
  void SetNutPasswordFile(const std::string& path);

 private:
  TermiosChannel m_serial;
  PosixNutTransport m_transport;
  NutChannel m_nut;
  PortDispatchChannel m_dispatch;
};

}  // namespace veltora
