// The channel Veltora.exe opens for the port name of its settings: the COM
// port channel for a serial UPS, the nut:// channel over Winsock for a UPS
// on a NUT server (the name itself, or mapped by the Ports key).
#pragma once

#include "serial/nut_channel.h"
#include "serial/port_dispatch_channel.h"
#include "serial/win32/win32_serial_channel.h"
#include "serial/win32/winsock_nut_transport.h"
#include "settings/registry.h"

namespace veltora::win32 {

// The password of a nut:// user from the Windows credential store of the
// user Veltora.exe runs as (a generic credential "Veltora/nut/<user>", as
// cmdkey stores it): no other user can read it.
NutChannel::Password ReadStoredNutPassword(const std::string& user);

class Win32PortChannel {
 public:
  Win32PortChannel(ISerialNotifySink& sink, IRegistry& registry);

  ISerialChannel& Channel() { return m_dispatch; }
  Win32SerialChannel& Serial() { return m_serial; }
  // The port name of the latest Open stands for a COM port (not a nut://
  // address, whose channel keeps trying on its own).
  bool OpensComPort(const Text& port) const;

 private:
  Win32SerialChannel m_serial;
  WinsockNutTransport m_transport;
  NutChannel m_nut;
  PortDispatchChannel m_dispatch;
};

}  // namespace veltora::win32
