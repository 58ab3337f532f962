#include "serial/win32/win32_port_channel.h"

#include "settings/port_map.h"

namespace veltora::win32 {

Win32PortChannel::Win32PortChannel(ISerialNotifySink& sink, IRegistry& registry)
    : m_serial(sink),
      // A program without a console: its few lines go to the debugger.
      m_nut(sink, m_transport,
            [](const std::string& line) { OutputDebugStringA(("Veltora: " + line + "\n").c_str()); }),
      m_dispatch(m_serial, m_nut,
                 [&registry](const Text& port) { return ReadMappedPort(registry, port); }) {}

}  // namespace veltora::win32
