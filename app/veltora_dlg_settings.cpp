#include "app/veltora_dlg.h"
#include "settings/setting_values.h"

namespace veltora {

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
  portName = QueryPortName(registry, m_regKey.Handle()).value_or(kDefaultPort);

  m_nShutdownTime = QueryDword(registry, m_regKey.Handle(), kValueShutdownTime).value_or(kFallbackDelay);
  SetPickerFromDelay();
  m_controls.PickerSetFormat(u"mm:ss");

  m_bShutdownStop = static_cast<std::int32_t>(
      QueryDword(registry, m_regKey.Handle(), kValueShutdownStop).value_or(kDefaultStop));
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
