// The dialog's handle of the open settings key: open only during a load or a
// save, closed when the dialog goes if still open.
#pragma once

#include "settings/registry.h"

namespace veltora {

inline constexpr char16_t kSettingsKeyPath[] = u"Software\\Orlan\\Veltora";
inline constexpr char16_t kValueComPort[] = u"ComPort";
inline constexpr char16_t kValueShutdownTime[] = u"Shutdown Time";
inline constexpr char16_t kValueShutdownStop[] = u"Shutdown Stop";

class CRegKeyHolder {
 public:
  explicit CRegKeyHolder(IRegistry& registry) : m_registry(registry) {}
  ~CRegKeyHolder() { Close(); }
  CRegKeyHolder(const CRegKeyHolder&) = delete;
  CRegKeyHolder& operator=(const CRegKeyHolder&) = delete;

  IRegistry& Registry() { return m_registry; }
  RegHandle& Handle() { return m_hKey; }
  bool IsOpen() const { return m_hKey != 0; }
  void Close() {
    if (m_hKey != 0) {
      m_registry.CloseKey(m_hKey);
      m_hKey = 0;
    }
  }

 private:
  IRegistry& m_registry;
  RegHandle m_hKey = 0;
};

}  // namespace veltora
