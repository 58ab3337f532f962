// The channel every program opens: a port name that stands for a UPS on a
// NUT server (nut://host[:port]/upsname, given as the name itself or by the
// Ports mapping of the settings) opens the nut:// channel, every other name
// the platform's serial channel.
#pragma once

#include <functional>
#include <optional>

#include "serial/serial_channel.h"

namespace veltora {

// The text a port name is mapped to, if any.
using PortMapping = std::function<std::optional<Text>(const Text& port)>;

// The nut:// address the port name stands for, or nullopt for a serial port.
std::optional<Text> NutAddressForPort(const Text& port, const PortMapping& mapping);

class PortDispatchChannel : public ISerialChannel {
 public:
  PortDispatchChannel(ISerialChannel& serial, ISerialChannel& nut, PortMapping mapping)
      : m_serial(serial), m_nut(nut), m_mapping(std::move(mapping)) {}
  ~PortDispatchChannel() override { Close(); }

  ErrorCode Open(const Text& port, std::uint32_t messageId, std::intptr_t lParam,
                 std::uint32_t inQueue, std::uint32_t outQueue) override;
  ErrorCode SetLineFormat(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                          std::uint8_t stopBits) override;
  ErrorCode SetFlowControl(std::uint32_t handshake) override;
  ErrorCode Read(std::uint8_t* buffer, std::uint32_t len, std::uint32_t& read,
                 std::uint32_t timeoutMs) override;
  ErrorCode Purge() override;
  ErrorCode Close() override;
  bool IsOpen() const override { return m_active != nullptr && m_active->IsOpen(); }
  PowerAlarm Alarm() const override {
    return m_active != nullptr ? m_active->Alarm() : PowerAlarm::kNone;
  }

  // The channel the latest Open chose; null before the first.
  const ISerialChannel* Active() const { return m_active; }
  // The port name of the latest Open, and the nut:// address it stood for
  // (empty for a serial port).
  const Text& LastPort() const { return m_lastPort; }
  const Text& LastNutAddress() const { return m_lastNutAddress; }

 private:
  ISerialChannel& m_serial;
  ISerialChannel& m_nut;
  PortMapping m_mapping;
  ISerialChannel* m_active = nullptr;
  Text m_lastPort;
  Text m_lastNutAddress;
};

}  // namespace veltora
