// Veltora.exe itself under Wine, driven from outside the way the shell and
// the user reach it: its single-instance name, window messages, tray
// notifications and commands. Also a small remote control for screenshots
// and the installer's tests:
//   win32_program_tests --remote settings|english|tip|hide|about|close-about|exit
//   win32_program_tests --remote tray-icon        (the running copy's icon is shown)
//   win32_program_tests --remote users-may-write  (the settings key's access list)
//   win32_program_tests --remote next-ready|next  (the installer's page is up; Next)
//   win32_program_tests --hold FILE               (holds FILE open until killed)
//   win32_program_tests --run FILE PROGRAM ARGS... (runs it, writes its exit code to FILE)
#include "base/win32/win32_api.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <string>

#include "app/instance_guard.h"
#include "app/win32/win32_exit_signal.h"
#include "res/resource_ids.h"

namespace {

std::wstring ProgramPath() {
  std::string path = VELTORA_EXE;
  std::wstring out = path.front() == '/' ? L"Z:" : L"";
  for (char c : path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return out;
}

std::wstring MappingName() {
  std::wstring name;
  for (const char16_t* p = veltora::INSTANCE_GUID; *p; ++p) name.push_back(static_cast<wchar_t>(*p));
  for (const char16_t* p = veltora::kInstanceNameSuffix; *p; ++p) {
    name.push_back(static_cast<wchar_t>(*p));
  }
  return name;
}

// The settings window's handle as the first instance wrote it; null while
// no instance runs.
HWND RunningWindow() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, MappingName().c_str());
  if (mapping == nullptr) return nullptr;
  HWND window = nullptr;
  if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4)) {
    window = reinterpret_cast<HWND>(
        static_cast<std::uintptr_t>(*static_cast<const std::uint32_t*>(view)));
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return window;
}

bool WaitFor(const std::function<bool()>& condition, DWORD ms = 30000) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  while (!condition()) {
    if (GetTickCount64() > deadline) return false;
    Sleep(20);
  }
  return true;
}

PROCESS_INFORMATION Start() {
  std::wstring line = L"\"" + ProgramPath() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  return pi;
}

std::wstring Text(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

std::wstring ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

// A top-level window of the process with the given title (other than except).
HWND FindWindowOf(DWORD processId, const std::wstring& title, HWND except = nullptr) {
  struct Search {
    DWORD pid;
    std::wstring title;
    HWND except;
    HWND found;
  } search{processId, title, except, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid == s->pid && window != s->except && IsWindowVisible(window) &&
            Text(window) == s->title) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool OnScreen(HWND window) {
  return IsWindowVisible(window) && GetAncestor(window, GA_PARENT) == GetDesktopWindow();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunningWindow(), nullptr) << "a Veltora is already running";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora");
    m_first = Start();
    ASSERT_NE(m_first.hProcess, nullptr);
    ASSERT_TRUE(WaitFor([this] { return (m_window = RunningWindow()) != nullptr; }));
    ASSERT_TRUE(IsWindow(m_window));
  }
  void TearDown() override {
    if (m_first.hProcess == nullptr) return;
    if (WaitForSingleObject(m_first.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(m_first.hProcess, 1);
      WaitForSingleObject(m_first.hProcess, 30000);
    }
    CloseHandle(m_first.hProcess);
    CloseHandle(m_first.hThread);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora");
  }
  void Command(int id, int code = 0, HWND from = nullptr) {
    PostMessageW(m_window, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(from));
  }
  bool Alive() { return WaitForSingleObject(m_first.hProcess, 0) == WAIT_TIMEOUT; }

  PROCESS_INFORMATION m_first{};
  HWND m_window = nullptr;
};

TEST_F(ProgramTest, StartsParkedStoresDefaultsAndTurnsASecondCopyAway) {
  // Parked under the hidden window: not on screen, even after the idle show.
  Sleep(500);
  EXPECT_FALSE(IsWindowVisible(m_window));
  EXPECT_NE(GetAncestor(m_window, GA_PARENT), GetDesktopWindow());

  DWORD delay = 0;
  DWORD size = sizeof delay;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", L"Shutdown Time",
                         RRF_RT_REG_DWORD, nullptr, &delay, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(delay, 300u);

  PROCESS_INFORMATION second = Start();
  ASSERT_NE(second.hProcess, nullptr);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    return (box = FindWindowOf(second.dwProcessId, L"Veltora")) != nullptr;
  })) << "no message box from the second copy";
  EXPECT_EQ(ItemText(box, 0xFFFF), L"Veltora wurde bereits gestartet");
  // An OK button alone.
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(WaitForSingleObject(second.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(second.hProcess);
  CloseHandle(second.hThread);
  EXPECT_TRUE(Alive());
  EXPECT_EQ(RunningWindow(), m_window);
}

TEST_F(ProgramTest, SettingsWindowComesAndGoesAndOnlyTheExitCommandEndsTheProgram) {
  // A double click on the tray icon opens the settings.
  PostMessageW(m_window, veltora::kWmIconNotify, TRAY_ICON_ID, WM_LBUTTONDBLCLK);
  ASSERT_TRUE(WaitFor([this] { return OnScreen(m_window); }));
  EXPECT_EQ(Text(m_window), L"Veltora");
  EXPECT_EQ(ItemText(m_window, IDC_LABEL_PORT), L"Com Port");
  EXPECT_EQ(ItemText(m_window, IDC_LABEL_TIME), L"Shutdown Zeit [mm:ss]");
  EXPECT_EQ(ItemText(m_window, IDC_BUTTON_ACCEPT), L"\u00DCbernehmen");
  EXPECT_EQ(SendDlgItemMessageW(m_window, IDC_PORT_LIST, LB_GETCOUNT, 0, 0), 20);
  EXPECT_EQ(SendDlgItemMessageW(m_window, IDC_PORT_LIST, LB_GETTOPINDEX, 0, 0), 0);
  EXPECT_EQ(SendDlgItemMessageW(m_window, IDC_SHUTDOWN_STOP, BM_GETCHECK, 0, 0), BST_CHECKED);

  // The British flag switches the window's texts.
  Command(IDC_FLAG_EN, STN_CLICKED, GetDlgItem(m_window, IDC_FLAG_EN));
  ASSERT_TRUE(WaitFor([this] { return ItemText(m_window, IDC_BUTTON_ACCEPT) == L"Accept"; }));
  EXPECT_EQ(ItemText(m_window, IDC_LABEL_TIME), L"Shutdown Time [mm:ss]");
  EXPECT_EQ(ItemText(m_window, IDC_SHUTDOWN_STOP), L"Shutdown interupteable");
  EXPECT_EQ(ItemText(m_window, IDC_BUTTON_CANCEL), L"Cancel");
  EXPECT_EQ(ItemText(m_window, IDC_PORT_ERROR), L"Com Port kann nicht ge\u00F6ffnet werden");

  // Escape and Enter in a control neither close the window nor end the program.
  HWND list = GetDlgItem(m_window, IDC_PORT_LIST);
  for (WPARAM key : {WPARAM{VK_ESCAPE}, WPARAM{VK_RETURN}}) {
    PostMessageW(list, WM_KEYDOWN, key, 0);
    PostMessageW(list, WM_KEYUP, key, 0);
  }
  Sleep(500);
  EXPECT_TRUE(Alive());
  EXPECT_TRUE(OnScreen(m_window));

  // Cancel parks it; the close box too.
  Command(IDC_BUTTON_CANCEL, BN_CLICKED, GetDlgItem(m_window, IDC_BUTTON_CANCEL));
  ASSERT_TRUE(WaitFor([this] { return !IsWindowVisible(m_window); }));
  Command(ID_TRAY_SETTINGS);
  ASSERT_TRUE(WaitFor([this] { return OnScreen(m_window); }));
  PostMessageW(m_window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([this] { return !IsWindowVisible(m_window); }));
  EXPECT_TRUE(Alive());

  // Right button released over the icon: the popup menu opens at the pointer;
  // Down and Enter choose its first item, About, which arrives as a command.
  PostMessageW(m_window, veltora::kWmIconNotify, TRAY_ICON_ID, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr &&
                                   IsWindowVisible(menu); }))
      << "no popup menu";
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  HWND about = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    return (about = FindWindowOf(m_first.dwProcessId, L"Veltora Info")) != nullptr;
  })) << "About did not open from the menu";
  EXPECT_EQ(ItemText(about, IDC_ABOUT_VERSION), L"Veltora, Version 1.0.2");
  EXPECT_NE(SendDlgItemMessageW(about, IDC_ABOUT_ICON, STM_GETICON, 0, 0), 0);
  PostMessageW(about, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(about); }));

  // The tray menu's exit command ends it, and the instance name goes with it.
  Command(ID_TRAY_EXIT);
  EXPECT_EQ(WaitForSingleObject(m_first.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(RunningWindow(), nullptr);
}

TEST_F(ProgramTest, ItsGlobalExitNameEndsItLikeTheTrayMenu) {
  // The name an installer in any session (or running as SYSTEM) signals.
  const std::wstring name = veltora::win32::Win32ExitSignal::NameFor(m_first.dwProcessId);
  HANDLE exit = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(exit, nullptr) << "Veltora does not listen on its global name";
  EXPECT_TRUE(Alive());
  SetEvent(exit);
  CloseHandle(exit);
  EXPECT_EQ(WaitForSingleObject(m_first.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(RunningWindow(), nullptr) << "it ended without removing its window";
  EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()), nullptr) << "the name outlived it";
}

TEST_F(ProgramTest, AcceptWithAPortThatCannotOpenShowsTheErrorAndSavesNothing) {
  Command(ID_TRAY_SETTINGS);
  ASSERT_TRUE(WaitFor([this] { return OnScreen(m_window); }));
  // The choice is the list's top item: scroll to COM19, which does not exist.
  SendDlgItemMessageW(m_window, IDC_PORT_LIST, LB_SETTOPINDEX, 18, 0);
  HWND accept = GetDlgItem(m_window, IDC_BUTTON_ACCEPT);
  Command(IDC_BUTTON_ACCEPT, BN_CLICKED, accept);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    return (box = FindWindowOf(m_first.dwProcessId, L"Veltora", m_window)) != nullptr;
  })) << "no error box";
  EXPECT_EQ(ItemText(box, 0xFFFF), L"Port konnte nicht ge\u00F6ffnet werden");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  // The window stays with the user's entries; nothing was stored.
  EXPECT_TRUE(OnScreen(m_window));
  EXPECT_EQ(SendDlgItemMessageW(m_window, IDC_PORT_LIST, LB_GETTOPINDEX, 0, 0), 18);
  wchar_t stored[16] = {};
  DWORD size = sizeof stored;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Orlan\\Veltora", L"ComPort",
                         RRF_RT_REG_SZ, nullptr, stored, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(stored, L"COM1");
}

// ---- remote control for screenshots ---------------------------------------

// The local Users group (by its SID) is allowed to read and write the
// settings key, as the installer grants it.
int UsersMayWrite() {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(L"MACHINE\\Software\\Orlan\\Veltora", SE_REGISTRY_KEY,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
    std::fprintf(stderr, "the settings key's access list cannot be read\n");
    return 2;
  }
  PSID users = nullptr;
  ConvertStringSidToSidW(L"S-1-5-32-545", &users);
  bool granted = false;
  for (DWORD i = 0; dacl != nullptr && users != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(const_cast<DWORD*>(&ace->SidStart), users) &&
        (ace->Mask & (KEY_READ | KEY_WRITE)) == (KEY_READ | KEY_WRITE)) {
      granted = true;
    }
  }
  LocalFree(users);
  LocalFree(sd);
  return granted ? 0 : 1;
}

// The installer's window: a dialog whose title begins with "Veltora", shown
// with its Next button (IDOK) enabled, which is when its page is up; null
// after 30 s without one.
HWND InstallerPage() {
  HWND installer = nullptr;
  WaitFor([&] {
    installer = nullptr;
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(window, cls, 16);
          if (IsWindowVisible(window) && std::wstring(cls) == L"#32770" &&
              Text(window).rfind(L"Veltora", 0) == 0) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&installer));
    return installer != nullptr && IsWindowEnabled(GetDlgItem(installer, IDOK));
  });
  return installer;
}

// Presses Next (Install, Finish) and waits until the page has changed: the
// button reads otherwise, or the installer has gone.
int InstallerNext() {
  HWND installer = InstallerPage();
  if (installer == nullptr) return 1;
  HWND next = GetDlgItem(installer, IDOK);
  const std::wstring label = Text(next);
  PostMessageW(installer, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(next));
  return WaitFor([&] { return !IsWindow(installer) || Text(next) != label; }) ? 0 : 1;
}

// Holds a file open, refusing to share writing or deleting, until killed: a
// process the installer cannot close (a virus scanner, a backup).
int HoldFile(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot hold %s: error %lu\n", path.c_str(), GetLastError());
    return 1;
  }
  std::printf("holding %s\n", path.c_str());
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

// Runs a program to its end and writes its whole exit code into a file (a
// shell sees only its low 8 bits through Wine: 3010 would read as 194; and
// standard output may be held open by a program the installer starts).
int RunAndReport(int argc, char** argv) {
  if (argc < 4) return 2;
  std::wstring command;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!command.empty()) command += L' ';
    // NSIS takes its /D= and _?= options only unquoted, at the end.
    const bool raw = arg.rfind("_?=", 0) == 0 || arg.rfind("/D=", 0) == 0;
    const bool quote = i == 3 || (!raw && arg.find(' ') != std::string::npos);
    const std::wstring wide(arg.begin(), arg.end());
    command += quote ? L"\"" + wide + L"\"" : wide;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot run %s: error %lu\n", argv[3], GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%lu\n", code);
  std::fclose(out);
  return 0;
}

int Remote(const std::string& what) {
  if (what == "users-may-write") return UsersMayWrite();
  if (what == "next") return InstallerNext();
  if (what == "next-ready") return InstallerPage() != nullptr ? 0 : 1;
  HWND window = RunningWindow();
  if (window == nullptr) {
    std::fprintf(stderr, "no Veltora running\n");
    return 2;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (what == "tray-icon") {
    // The shell accepts a change (here one that changes nothing) only for an
    // icon it shows.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = TRAY_ICON_ID;
    return WaitFor([&] { return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE; }) ? 0 : 1;
  }
  if (what == "settings") {
    PostMessageW(window, WM_COMMAND, ID_TRAY_SETTINGS, 0);
    return WaitFor([&] { return OnScreen(window); }) ? 0 : 1;
  }
  if (what == "english") {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_FLAG_EN, STN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_FLAG_EN)));
    return WaitFor([&] { return ItemText(window, IDC_BUTTON_ACCEPT) == L"Accept"; }) ? 0 : 1;
  }
  if (what == "tip") {
    // A click on the port's help button switches the tips on; the pointer
    // resting on it then shows the port's tip.
    HWND button = GetDlgItem(window, IDC_HELP_PORT);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_HELP_PORT, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    Sleep(300);
    RECT rc{};
    GetWindowRect(button, &rc);
    SetCursorPos((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    PostMessageW(button, WM_MOUSEMOVE, 0,
                 MAKELPARAM((rc.right - rc.left) / 2, (rc.bottom - rc.top) / 2));
    Sleep(800);
    return 0;
  }
  if (what == "hide") {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return WaitFor([&] { return !IsWindowVisible(window); }) ? 0 : 1;
  }
  if (what == "about") {
    PostMessageW(window, WM_COMMAND, ID_TRAY_ABOUT, 0);
    return WaitFor([&] { return FindWindowOf(pid, L"Veltora Info") != nullptr; }) ? 0 : 1;
  }
  if (what == "close-about") {
    HWND about = FindWindowOf(pid, L"Veltora Info");
    if (about) PostMessageW(about, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if (what == "exit") {
    PostMessageW(window, WM_COMMAND, ID_TRAY_EXIT, 0);
    return WaitFor([] { return RunningWindow() == nullptr; }) ? 0 : 1;
  }
  std::fprintf(stderr, "unknown remote command: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--hold") return HoldFile(argv[2]);
  if (argc > 3 && std::string(argv[1]) == "--run") return RunAndReport(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--remote") return Remote(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
