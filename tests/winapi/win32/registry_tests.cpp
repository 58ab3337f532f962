// The settings store on the real registry (run under Wine): first run,
// byte counts, stored values as RegQueryValueEx returns them, reg.exe's view,
// and a key the user may read but not write.
#include "base/win32/win32_api.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "app/veltora_dlg.h"
#include "settings/reg_key_holder.h"
#include "settings/win32/win32_registry.h"
#include "tests/fakes/fakes.h"

namespace veltora::win32 {
namespace {

std::string RunAndCapture(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return {};
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = write;
  PROCESS_INFORMATION pi{};
  std::wstring line = commandLine;
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(write);
  std::string out;
  if (started) {
    char buffer[512];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(read);
  return out;
}

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora"); }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora"); }
  DialogServices Services() {
    return DialogServices{world.timers, world.clock, world.tray,     world.serial, registry,
                          world.named,  world.shutdown, world.controls, world.tips};
  }
  static DWORD ValueBytes(const wchar_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    DWORD t = 0;
    RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", name, RRF_RT_ANY | RRF_NOEXPAND,
                 &t, nullptr, &size);
    if (type) *type = t;
    return size;
  }
  // Loads through the dialog: what it holds afterwards, and no key left open.
  static void ExpectLoad(CVeltoraDlg& dlg, const Text& port, std::uint32_t delay,
                         std::int32_t stop) {
    Text loaded;
    dlg.LoadSettings(loaded);
    EXPECT_EQ(loaded, port);
    EXPECT_EQ(dlg.m_nShutdownTime, delay);
    EXPECT_EQ(dlg.m_bShutdownStop, stop);
    EXPECT_FALSE(dlg.m_regKey.IsOpen());
  }
  test::FakeWorld world;
  Win32Registry registry;
};

TEST_F(RegistryStoreTest, FirstRunCreatesTheKeyWithDefaultsThatRegQuerySees) {
  CVeltoraDlg dlg(Services());
  ExpectLoad(dlg, u"COM1", 300, 1);

  DWORD type = 0;
  EXPECT_EQ(ValueBytes(L"ComPort", &type), 10u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(ValueBytes(L"Shutdown Time", &type), 4u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  const std::string out = RunAndCapture(L"reg.exe query \"HKLM\\Software\\Orlan\\Veltora\"");
  EXPECT_NE(out.find("ComPort"), std::string::npos) << out;
  EXPECT_NE(out.find("COM1"), std::string::npos) << out;
  EXPECT_NE(out.find("0x12c"), std::string::npos) << out;  // 300
  EXPECT_NE(out.find("Shutdown Stop"), std::string::npos) << out;
}

TEST_F(RegistryStoreTest, SaveWritesTheByteCountsOfTheNamesAndTheClearedFlag) {
  CVeltoraDlg dlg(Services());
  Text port;
  dlg.LoadSettings(port);
  dlg.m_nShutdownTime = 4000;
  dlg.m_bShutdownStop = 0;
  dlg.SaveSettings(u"COM12");
  EXPECT_EQ(ValueBytes(L"ComPort"), 12u);

  CVeltoraDlg again(Services());
  again.LoadSettings(port);
  EXPECT_EQ(port, u"COM12");
  EXPECT_EQ(again.m_nShutdownTime, 4000u);
  EXPECT_EQ(again.m_bShutdownStop, 0);

  const std::string out = RunAndCapture(L"reg.exe query \"HKLM\\Software\\Orlan\\Veltora\" /v \"Shutdown Stop\"");
  EXPECT_NE(out.find("0x0"), std::string::npos) << out;
}

TEST_F(RegistryStoreTest, StoredPortValuesAsTheRealRegistryReturnsThem) {
  struct Case {
    DWORD type;
    std::wstring text;
    Text expected;
  };
  const std::vector<Case> cases = {
      {REG_EXPAND_SZ, L"COM3", u"COM3"},     // taken as stored
      {REG_SZ, L"", u""},                    // the empty name, no fall-back
      {REG_SZ, std::wstring(256, L'C'), u"COM1"},  // does not fit 256 characters
      {REG_DWORD, L"", u"COM1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()).substr(0, 8));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (c.type == REG_DWORD) {
      const DWORD value = 7;
      RegSetValueExW(key, L"ComPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    } else {
      RegSetValueExW(key, L"ComPort", 0, c.type, reinterpret_cast<const BYTE*>(c.text.c_str()),
                     static_cast<DWORD>((c.text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    CVeltoraDlg dlg(Services());
    Text port;
    dlg.LoadSettings(port);
    EXPECT_EQ(port, c.expected);
    // The key existed: nothing was written, the missing numbers fall back.
    EXPECT_EQ(dlg.m_nShutdownTime, 30u);
    EXPECT_EQ(ValueBytes(L"Shutdown Time"), 0u);
  }
}

// The registry as an unelevated user meets an HKLM key on Windows: asking for
// write access is refused, reading is allowed. Wine does not check a key's
// access list, so where it lets the write open through, this layer refuses
// it as Windows would; everything else is the real registry.
class WriteDeniedRegistry : public Win32Registry {
 public:
  ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) override {
    key = 0;
    if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0) return kErrorAccessDenied;
    return Win32Registry::OpenKey(subKey, access, key);
  }
};

// Sets the key's access list from SDDL; true when it took.
bool SetKeyAccess(const wchar_t* sddl) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", 0, WRITE_DAC | READ_CONTROL,
                    &key) != ERROR_SUCCESS) {
    return false;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  bool set = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                  nullptr) &&
             RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
  LocalFree(sd);
  RegCloseKey(key);
  return set;
}

TEST_F(RegistryStoreTest, KeyWithoutWriteRightsLoadsTheStoredValuesAndRefusesTheSave) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t port[] = L"COM4";
  const DWORD delay = 500;
  const DWORD stop = 0;
  RegSetValueExW(key, L"ComPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
  RegSetValueExW(key, L"Shutdown Time", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&delay), 4);
  RegSetValueExW(key, L"Shutdown Stop", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stop), 4);
  RegCloseKey(key);

  // A handle opened for reading refuses a write: the adapter reports the
  // system's "access denied", which the save turns into its failure.
  RegHandle readOnly = 0;
  ASSERT_EQ(registry.OpenKey(kSettingsKeyPath, kKeyRead, readOnly), kErrorSuccess);
  const std::uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(registry.SetValue(readOnly, kValueShutdownStop, kRegDword, one, 4), kErrorAccessDenied);
  registry.CloseKey(readOnly);

  // Everyone may only read the key now, where the system checks that.
  const bool restricted = SetKeyAccess(L"D:P(A;;KR;;;WD)");
  HKEY probe = nullptr;
  const bool enforced = restricted &&
                        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", 0,
                                      KEY_READ | KEY_WRITE, &probe) == ERROR_ACCESS_DENIED;
  if (probe != nullptr) RegCloseKey(probe);
  RecordProperty("system_checks_key_access", enforced ? "yes" : "no");
  WriteDeniedRegistry denying;
  IRegistry& store = enforced ? static_cast<IRegistry&>(registry) : denying;

  CVeltoraDlg dlg(DialogServices{world.timers, world.clock, world.tray, world.serial, store,
                                 world.named, world.shutdown, world.controls, world.tips});
  ExpectLoad(dlg, u"COM4", 500, 0);

  dlg.m_nShutdownTime = 60;
  EXPECT_FALSE(dlg.SaveSettings(u"COM2"));
  DWORD stored = 0;
  DWORD size = sizeof stored;
  RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", L"Shutdown Time", RRF_RT_REG_DWORD,
               nullptr, &stored, &size);
  EXPECT_EQ(stored, 500u);

  // The owner may always give the rights back, so that TearDown can delete.
  if (restricted) {
    EXPECT_TRUE(SetKeyAccess(L"D:(A;;KA;;;WD)"));
  }
}

}  // namespace
}  // namespace veltora::win32

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
