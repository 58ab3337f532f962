#include "serial/win32/win32_port_channel.h"

#include <wincred.h>

#include <optional>
#include <string>

#include "base/utf8.h"
#include "settings/port_map.h"

namespace veltora::win32 {

NutChannel::Password ReadStoredNutPassword(const std::string& user) {
  const std::string target = "Veltora/nut/" + user;
  const std::wstring wide(target.begin(), target.end());  // user names are ASCII
  PCREDENTIALW credential = nullptr;
  // On failure no password is returned, only a message naming the cmdkey command that would store
  // one.
  if (!CredReadW(wide.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    return {std::nullopt, "no password in this user's credential store (cmdkey /generic:" +
                              target + " /user:" + user + " /pass)"};
  }
  // cmdkey and the credential manager keep the password as UTF-16.
  Text text(reinterpret_cast<const char16_t*>(credential->CredentialBlob),
            credential->CredentialBlobSize / sizeof(char16_t));
  // The blob is zeroed before CredFree, so the password does not stay in the freed buffer.
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  const std::optional<std::string> password = Utf16ToUtf8(text);
  // A password that is empty or not valid UTF-16 counts as no password.
  if (!password || password->empty())
    return {std::nullopt, "the stored password of " + target + " is empty or unreadable"};
  return {*password, ""};
}

// Member order matters: m_transport is built before m_nut, and m_serial and m_nut before
// m_dispatch, which take references to them; registry is captured by reference and must outlive
// this object.
Win32PortChannel::Win32PortChannel(ISerialNotifySink& sink, IRegistry& registry)
    : m_serial(sink),
      // A program without a console: its few lines go to the debugger.
      m_nut(sink, m_transport,
            [](const std::string& line) { OutputDebugStringA(("Veltora: " + line + "\n").c_str()); }),
      m_dispatch(m_serial, m_nut,
                 [&registry](const Text& port) { return ReadMappedPort(registry, port); }) {
  m_nut.SetPasswordSource(ReadStoredNutPassword);
}


bool Win32PortChannel::OpensComPort(const Text& port) const {
  // True only when the latest Open chose the serial channel and the name has the COMn form.
  return m_dispatch.Active() == &m_serial && IsComPortName(port);
}

}  // namespace veltora::win32
