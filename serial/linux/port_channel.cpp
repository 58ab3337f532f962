#include "serial/linux/port_channel.h"

#include <cstdio>
#include <utility>

#include "settings/port_map.h"

namespace veltora {

LinuxPortChannel::LinuxPortChannel(ISerialNotifySink& sink, PortResolver resolver,
                                   IRegistry& registry, std::string program)
    : m_serial(sink, std::move(resolver)),
      m_nut(sink, m_transport,
            [program = std::move(program)](const std::string& line) {
              std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
            }),
      m_dispatch(m_serial, m_nut,
                 [&registry](const Text& port) { return ReadMappedPort(registry, port); }) {}

}  // namespace veltora
