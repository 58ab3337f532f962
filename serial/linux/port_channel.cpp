#include "serial/linux/port_channel.h"

#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "serial/linux/nut_password_file.h"
#include "settings/port_map.h"

namespace veltora {

LinuxPortChannel::LinuxPortChannel(const Sinks& sinks, PortResolver resolver,
                                   IRegistry& registry, std::string program)
    : LinuxPortChannel(sinks, std::move(resolver), registry,
                       [program = std::move(program)](const std::string& line) {
                         std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
                       }) {}

LinuxPortChannel::LinuxPortChannel(const Sinks& sinks, PortResolver resolver,
                                   IRegistry& registry, NutChannel::Log log)
    : m_serial(sinks.watcher, sinks.lineSink, std::move(resolver)),
      m_nut(sinks.workerSink, m_transport, std::move(log)),
      m_dispatch(m_serial, m_nut,
                 [&registry](const Text& port) { return ReadMappedPort(registry, port); }) {
  // Each login reads this file until SetNutPasswordFile names another.
  SetNutPasswordFile(DefaultNutPasswordPath());
}

void LinuxPortChannel::SetNutPasswordFile(const std::string& path) {
  // The path is captured by value and the file is read again at each call, so an edit takes effect
  // at the next login. The string argument is ignored.
  m_nut.SetPasswordSource([path](const std::string&) { return ReadNutPasswordFile(path); });
}

std::string LinuxPortChannel::Target() const {
  if (m_dispatch.Active() == &m_nut) return Utf16ToUtf8(m_dispatch.LastNutAddress()).value_or("");
  return m_serial.DevicePath();
}

}  // namespace veltora
