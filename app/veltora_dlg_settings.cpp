#include <array>
#include <cstdint>
#include <vector>

#include "app/veltora_dlg.h"

namespace veltora {

namespace {

constexpr char16_t kDefaultPort[] = u"COM1";
constexpr std::uint32_t kFirstRunDelay = 300;
constexpr std::uint32_t kFallbackDelay = 30;
constexpr std::int32_t kDefaultStop = 1;

// Room for a port name of 255 characters and its terminator.
constexpr std::uint32_t kPortBufferChars = 256;
constexpr std::uint32_t kPortBufferBytes = kPortBufferChars * 2;

// Registry strings are UTF-16LE with their terminator, whatever the host's
// byte order.
std::vector<std::uint8_t> EncodeString(const Text& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFFu));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::array<std::uint8_t, 4> EncodeDword(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

bool WriteString(IRegistry& registry, RegHandle key, const char16_t* name, const Text& value) {
  const auto bytes = EncodeString(value);
  return registry.SetValue(key, name, kRegSz, bytes.data(),
                           static_cast<std::uint32_t>(bytes.size())) == kErrorSuccess;
}

bool WriteDword(IRegistry& registry, RegHandle key, const char16_t* name, std::uint32_t value) {
  const auto bytes = EncodeDword(value);
  return registry.SetValue(key, name, kRegDword, bytes.data(),
                           static_cast<std::uint32_t>(bytes.size())) == kErrorSuccess;
}

// The port name as stored, or "COM1" when the value is missing, is no text,
// does not fit 255 characters or is not a terminated UTF-16 string. An empty
// value is an empty name.
Text ReadPortName(IRegistry& registry, RegHandle key) {
  std::array<std::uint8_t, kPortBufferBytes> buffer{};
  std::uint32_t type = 0;
  std::uint32_t size = kPortBufferBytes;
  const ErrorCode result = registry.QueryValue(key, kValueComPort, type, buffer.data(), size);
  if (result != kErrorSuccess) return kDefaultPort;
  if (type != kRegSz && type != kRegExpandSz) return kDefaultPort;
  if (size > kPortBufferBytes || size % 2 != 0) return kDefaultPort;
  if (size == 0) return Text();
  if (buffer[size - 2] != 0 || buffer[size - 1] != 0) return kDefaultPort;
  Text name;
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    const auto c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

// A DWORD value, or the fall-back when it is missing, of another type or not
// exactly four bytes long (a short value would leave bytes of the old one).
std::uint32_t ReadDword(IRegistry& registry, RegHandle key, const char16_t* name,
                        std::uint32_t fallback) {
  std::array<std::uint8_t, 4> buffer{};
  std::uint32_t type = 0;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  const ErrorCode result = registry.QueryValue(key, name, type, buffer.data(), size);
  if (result != kErrorSuccess || type != kRegDword || size != buffer.size()) return fallback;
  return static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
         (static_cast<std::uint32_t>(buffer[2]) << 16) |
         (static_cast<std::uint32_t>(buffer[3]) << 24);
}

}  // namespace

void CVeltoraDlg::LoadSettings(Text& portName) {
  IRegistry& registry = m_regKey.Registry();
  m_regKey.Close();
  ErrorCode opened = registry.OpenKey(kSettingsKeyPath, kKeyReadWrite, m_regKey.Handle());
  if (opened == kErrorAccessDenied) {
    // A user without write rights on the key (any unelevated user on a
    // machine whose key the installer has not opened up) still runs with
    // the stored settings; only saving is out of reach.
    opened = registry.OpenKey(kSettingsKeyPath, kKeyRead, m_regKey.Handle());
  }
  if (opened == kErrorFileNotFound) {
    // First run. The defaults are written even if the key could not be made;
    // without a key the writes store nothing and the reads fall back.
    registry.CreateKey(kSettingsKeyPath, kKeyReadWrite, m_regKey.Handle());
    WriteString(registry, m_regKey.Handle(), kValueComPort, kDefaultPort);
    WriteDword(registry, m_regKey.Handle(), kValueShutdownTime, kFirstRunDelay);
    WriteDword(registry, m_regKey.Handle(), kValueShutdownStop, kDefaultStop);
  }
  // Values are taken as stored, without range limits.
  portName = ReadPortName(registry, m_regKey.Handle());

  m_nShutdownTime = ReadDword(registry, m_regKey.Handle(), kValueShutdownTime, kFallbackDelay);
  SetPickerFromDelay();
  m_controls.PickerSetFormat(u"mm:ss");

  m_bShutdownStop = static_cast<std::int32_t>(
      ReadDword(registry, m_regKey.Handle(), kValueShutdownStop, kDefaultStop));
  m_controls.SetCheck(m_bShutdownStop);

  m_regKey.Close();
}

// Only an existing key is written: a key deleted while the program runs is
// not created again. True only when all three values were stored.
bool CVeltoraDlg::SaveSettings(const Text& portName) {
  IRegistry& registry = m_regKey.Registry();
  m_regKey.Close();
  bool stored = false;
  if (registry.OpenKey(kSettingsKeyPath, kKeyReadWrite, m_regKey.Handle()) == kErrorSuccess) {
    // All three are attempted even after a failure, so that as much as
    // possible of the user's choice is kept.
    const bool port = WriteString(registry, m_regKey.Handle(), kValueComPort, portName);
    const bool delay = WriteDword(registry, m_regKey.Handle(), kValueShutdownTime, m_nShutdownTime);
    const bool stop = WriteDword(registry, m_regKey.Handle(), kValueShutdownStop,
                                 static_cast<std::uint32_t>(m_bShutdownStop));
    stored = port && delay && stop;
  }
  m_regKey.Close();
  return stored;
}

}  // namespace veltora
