// The Win32 adapters against the real Windows API (run under Wine): dialog
// templates, instance names across processes, tray icon and parking, the
// retry of a port that would not open, and the privilege steps of the
// shutdown request. The registry store has a file of
// its own (registry_tests.cpp).
#include "base/win32/win32_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/instance_guard.h"
#include "app/veltora_dlg.h"
#include "app/win32/win32_named_objects.h"
#include "app/win32/win32_port_retry.h"
#include "res/resource_ids.h"
#include "tests/fakes/fakes.h"
#include "tray/win32/win32_tray_shell.h"
#include "ui/win32/win32_tip_control.h"
#include "ups/win32/win32_shutdown.h"

namespace veltora::win32 {
namespace {

// Checks the Win32 adapters against the real Windows API. A small reader walks the extended dialog
// templates in the executable's own resources, and each dialog is compared field by field with a
// layout table. It is then created, so that its child windows can be checked against the same
// table; further tests load icons, bitmap, cursor and menu. The instance-name test starts a second
// copy of this executable, which main routes to HoldInstanceName through a command-line flag.
// Tray, parking and tip tests drive real windows and pump messages, the privilege test scripts
// every token call through ITokenApi, and the port-retry test pumps messages until the retry's
// timer has fired.
std::wstring ClassOf(HWND window) {
  // A name of more than 63 characters comes back cut short; if the call fails, the zeroed buffer
  // gives an empty string.
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  // Works like ClassOf, with room for 255 characters of window text.
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

// ---- dialog templates ------------------------------------------------------

struct ControlLayout {
  // The control id; -1 marks a static that has none.
  int id;
  const wchar_t* cls;
  // Place and size in dialog units, as stored in the template.
  short x, y, cx, cy;
  DWORD style;  // bits besides WS_CHILD and WS_VISIBLE
  // Whether the template gives WS_VISIBLE; ExpectWindow also checks the created control's style
  // for it.
  bool visible;
  const wchar_t* text;  // null: no text (or an icon's resource id)
};

// The extended dialog template as stored in the program's resources.
struct TemplateItem {
  // One template control as read; cls and text hold either the stored string or the reader's name
  // for an ordinal.
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  int id = 0;
  std::wstring cls, text;
};
struct DialogTemplateEx {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring title, font;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  // Controls in template order, which is also the order in which the created children are
  // expected.
  std::vector<TemplateItem> items;
};

// Reads a resource byte stream front to back with no end bound. The caller must follow the layout
// exactly, because every read moves the position whether or not the value is used.
class TemplateReader {
 public:
  // m_start stays at the beginning so that AlignDword rounds offsets relative to the template
  // start rather than to absolute addresses.
  explicit TemplateReader(const BYTE* data) : m_p(data), m_start(data) {}
  // memcpy reads the value whatever the alignment of the current position; WORD and DWORD take the
  // host's byte order.
  WORD Word() { WORD v; std::memcpy(&v, m_p, 2); m_p += 2; return v; }
  DWORD Dword() { DWORD v; std::memcpy(&v, m_p, 4); m_p += 4; return v; }
  short Short() { return static_cast<short>(Word()); }
  BYTE Byte() { return *m_p++; }
  std::wstring String() {
    std::wstring s;
    // Reads UTF-16 units up to the terminating zero, which is consumed but not stored; an empty
    // string is the single zero unit.
    for (WORD c = Word(); c != 0; c = Word()) s.push_back(static_cast<wchar_t>(c));
    return s;
  }
  // A string or 0xFFFF and an ordinal; predefined classes come as ordinals.
  std::wstring NameOrOrdinal() {
    // Peeks at the first word without moving on, so a plain string is read from the same position
    // by String().
    WORD first;
    std::memcpy(&first, m_p, 2);
    if (first == 0xFFFF) {
      m_p += 2;
      const WORD ordinal = Word();
      switch (ordinal) {
        // Only the three predefined classes these templates use get names; any other ordinal comes
        // back as '#' and its number, so 0x81 gives "#129".
        case 0x80: return L"Button";
        case 0x82: return L"Static";
        case 0x83: return L"ListBox";
        default: return L"#" + std::to_wstring(ordinal);
      }
    }
    return String();
  }
  // Rounds the offset from the start up to a multiple of four: an offset of 37 becomes 40, while
  // 40 stays 40.
  void AlignDword() { m_p = m_start + ((m_p - m_start + 3) & ~3); }

 private:
  const BYTE* m_p;
  const BYTE* m_start;
};

DialogTemplateEx LoadTemplate(int id) {
  HMODULE self = GetModuleHandleW(nullptr);
  // The template is taken from the running executable's own resources, so the tests check exactly
  // what the program carries.
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(SizeofResource(self, found) > 0, true);
  // The locked resource stays valid while the module is loaded, so the reader works on it
  // directly.
  TemplateReader r(static_cast<const BYTE*>(LockResource(LoadResource(self, found))));
  DialogTemplateEx t;
  EXPECT_EQ(r.Word(), 1);       // dlgVer
  EXPECT_EQ(r.Word(), 0xFFFF);  // signature: an extended template
  r.Dword();                    // help id
  t.exStyle = r.Dword();
  t.style = r.Dword();
  // The item count comes before the geometry but is needed only for the loop below.
  const WORD count = r.Word();
  t.x = r.Short(); t.y = r.Short(); t.cx = r.Short(); t.cy = r.Short();
  r.NameOrOrdinal();  // menu
  r.NameOrOrdinal();  // class
  // The title follows directly after menu and class as a zero-terminated string.
  t.title = r.String();
  // Point size, weight, italic and charset are read unconditionally, which matches the layout only
  // when the style has DS_SETFONT; both dialogs tested here carry it.
  t.pointSize = r.Word(); t.weight = r.Word(); t.italic = r.Byte(); t.charset = r.Byte();
  t.font = r.String();
  for (WORD i = 0; i < count; ++i) {
    // Every item begins on a four-byte boundary from the template start, so the padding after the
    // previous item's data is skipped first.
    r.AlignDword();
    TemplateItem item;
    r.Dword();  // help id
    item.exStyle = r.Dword();
    item.style = r.Dword();
    item.x = r.Short(); item.y = r.Short(); item.cx = r.Short(); item.cy = r.Short();
    // In an extended template the id is a full 32-bit field, unlike the 16-bit id of the classic
    // format.
    item.id = static_cast<int>(r.Dword());
    item.cls = r.NameOrOrdinal();
    // The text may also be an ordinal; the flag statics refer to their icon resources this way,
    // which reads back as '#n'.
    item.text = r.NameOrOrdinal();
    // This word counts the creation-data bytes that follow; they are skipped so that the next item
    // is found.
    const WORD extra = r.Word();
    for (WORD k = 0; k < extra; ++k) r.Byte();
    t.items.push_back(item);
  }
  return t;
}

// Answers only WM_INITDIALOG and leaves every other message to the dialog manager's default
// handling.
INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

class TemplateTest : public ::testing::Test {
 protected:
  // Registers the common control classes once for the suite, before any template becomes a window.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
  }
  // Destroys the one window that ExpectWindow may have created; tests that only read templates
  // leave m_window null.
  void TearDown() override {
    if (m_window) DestroyWindow(m_window);
  }

  // The template carries exactly the listed controls, styles and texts, in
  // this order, with the dialog's font.
  void ExpectTemplate(int id, const std::vector<ControlLayout>& layouts) {
    const DialogTemplateEx t = LoadTemplate(id);
    // Both dialogs use the same font block: MS Shell Dlg at 8 points, normal weight, not italic,
    // with charset 1.
    EXPECT_EQ(t.font, L"MS Shell Dlg");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.weight, 0);
    EXPECT_EQ(t.italic, 0);
    EXPECT_EQ(t.charset, 1);
    // ASSERT ends the check when the counts differ, so the loop never indexes past the items that
    // were read.
    ASSERT_EQ(t.items.size(), layouts.size());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      const ControlLayout& want = layouts[i];
      const TemplateItem& item = t.items[i];
      // Each failure is tagged with the control id, because the position in the list alone would
      // not show which control differs.
      SCOPED_TRACE(want.id);
      EXPECT_EQ(item.id, want.id);
      // Class names are compared without regard to case, as Win32 treats them; the reader returns
      // fixed spellings only for ordinals.
      EXPECT_EQ(_wcsicmp(item.cls.c_str(), want.cls), 0);
      // WS_CHILD is always expected on top of the listed bits, and WS_VISIBLE only when the entry
      // says visible; for example, the port error static is expected without WS_VISIBLE.
      EXPECT_EQ(item.style, want.style | WS_CHILD | (want.visible ? WS_VISIBLE : 0u))
          << std::hex << item.style;
      EXPECT_EQ(item.exStyle, 0u);
      EXPECT_EQ(item.x, want.x);
      EXPECT_EQ(item.y, want.y);
      EXPECT_EQ(item.cx, want.cx);
      EXPECT_EQ(item.cy, want.cy);
      // A null text means the entry does not check it; an empty string still has to match.
      if (want.text) {
        EXPECT_EQ(item.text, want.text);
      }
    }
  }

  // The created window: every control of its class at its place and size in
  // dialog units (an icon static takes its icon's size, so only its place).
  void ExpectWindow(int id, const std::vector<ControlLayout>& layouts) {
    // The dialog has no owner and runs with QuietProc, so the window is exactly what the template
    // and the dialog manager make of it.
    m_window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr,
                                  &QuietProc, 0);
    ASSERT_NE(m_window, nullptr);
    // Children are walked in Z order, which for a dialog created from a template is template
    // order; a missing or extra child fails the walk.
    HWND child = GetWindow(m_window, GW_CHILD);
    for (const ControlLayout& want : layouts) {
      SCOPED_TRACE(want.id);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(GetDlgCtrlID(child), want.id);
      EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), want.cls), 0);
      // right and bottom carry width and height here, not corners, which is why they are compared
      // against the actual size below.
      RECT place{want.x, want.y, want.cx, want.cy};  // mapped one by one, as creation does
      MapDialogRect(m_window, &place);
      RECT actual{};
      GetWindowRect(child, &actual);
      // Both corners are turned from screen coordinates into client coordinates of the dialog, the
      // frame in which creation places children.
      MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&actual), 2);
      EXPECT_EQ(actual.left, place.left);
      EXPECT_EQ(actual.top, place.top);
      // SS_ICON shares its bits with button styles such as BS_AUTOCHECKBOX, so the class check
      // keeps the checkbox's size from being skipped.
      if (!(want.style & SS_ICON) || std::wstring(want.cls) != L"Static") {
        EXPECT_EQ(actual.right - actual.left, place.right);
        EXPECT_EQ(actual.bottom - actual.top, place.bottom);
      }
      // Visibility is read from the style bit rather than IsWindowVisible, so it reflects the
      // control's own setting even when the dialog itself is hidden.
      EXPECT_EQ((GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0, want.visible);
      child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more controls than the template lists";
  }

  // The client area, not the whole window, must equal the template's size mapped to pixels,
  // because the template size excludes caption and frame.
  void ExpectClientSize(short cx, short cy) {
    RECT expected{0, 0, cx, cy};
    MapDialogRect(m_window, &expected);
    RECT client{};
    GetClientRect(m_window, &client);
    EXPECT_EQ(client.right, expected.right);
    EXPECT_EQ(client.bottom, expected.bottom);
  }
  HWND m_window = nullptr;
};

// Entries follow the template's order, which is not the visual order, since Cancel comes first.
// The help buttons carry the text "Button2" though they are owner-drawn, and the flag statics'
// texts are their icon ordinals in the reader's '#n' form.
const std::vector<ControlLayout> kSettingsControls = {
    {IDC_BUTTON_CANCEL, L"Button", 125, 113, 51, 14, WS_TABSTOP, true, L"Abbrechen"},
    {IDC_PORT_LIST, L"ListBox", 97, 9, 37, 11,
     LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, true, L""},
    {IDC_LABEL_PORT, L"Static", 7, 8, 33, 12, SS_CENTERIMAGE | WS_GROUP, true, L"Com Port:"},
    {IDC_LABEL_TIME, L"Static", 7, 28, 80, 12, SS_CENTERIMAGE | WS_GROUP, true,
     L"Shutdown Zeit [mm:ss]"},
    {IDC_BUTTON_ACCEPT, L"Button", 68, 113, 50, 14, WS_TABSTOP, true, L"\u00DCbernehmen"},
    {IDC_PORT_ERROR, L"Static", 7, 68, 169, 19, SS_CENTER | SS_CENTERIMAGE | WS_GROUP, false,
     L"Com Port kann nicht ge\u00F6ffnet werden"},
    {IDC_SHUTDOWN_TIME, L"SysDateTimePick32", 97, 28, 37, 13,
     DTS_TIMEFORMAT | DTS_RIGHTALIGN | WS_TABSTOP, true, L""},
    {IDC_SHUTDOWN_STOP, L"Button", 7, 51, 127, 10, BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_TABSTOP,
     true, L"Herunterfahren unterbrechbar"},
    {IDC_HELP_PORT, L"Button", 141, 7, 17, 15, BS_OWNERDRAW | BS_NOTIFY | WS_GROUP | WS_TABSTOP,
     true, L"Button2"},
    {IDC_HELP_TIME, L"Button", 141, 28, 17, 15, BS_OWNERDRAW | BS_NOTIFY | WS_TABSTOP, true,
     L"Button2"},
    {IDC_HELP_STOP, L"Button", 141, 49, 17, 15, BS_OWNERDRAW | BS_NOTIFY | WS_TABSTOP, true,
     L"Button2"},
    {IDC_FLAG_DE, L"Static", 7, 109, 21, 20, SS_ICON | SS_NOTIFY, true, L"#150"},
    {IDC_FLAG_EN, L"Static", 33, 109, 21, 20, SS_ICON | SS_NOTIFY, true, L"#151"},
};

// The static with id -1 cannot be reached by id; only its place in the list identifies it.
const std::vector<ControlLayout> kAboutControls = {
    {IDC_ABOUT_VERSION, L"Static", 42, 14, 114, 8, SS_NOPREFIX | WS_GROUP, true,
     L"Veltora, Version 1.0.1"},
    {-1, L"Static", 42, 26, 114, 8, WS_GROUP, true, L"USV-\u00DCberwachung"},
    {IDOK, L"Button", 113, 41, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, true, L"OK"},
    {IDC_ABOUT_ICON, L"Static", 15, 14, 20, 20, SS_ICON, true, L""},
};

TEST_F(TemplateTest, SettingsTemplateHoldsTheWindowAsDesigned) {
  const DialogTemplateEx t = LoadTemplate(IDD_MAIN);
  // The settings dialog starts visible and shows in the taskbar through WS_EX_APPWINDOW.
  EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                        DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
  EXPECT_EQ(t.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  // 183 by 134 dialog units; ExpectClientSize checks the same numbers after mapping.
  EXPECT_EQ(t.cx, 183);
  EXPECT_EQ(t.cy, 134);
  EXPECT_EQ(t.title, L"Veltora");
  ExpectTemplate(IDD_MAIN, kSettingsControls);
}

TEST_F(TemplateTest, SettingsWindowHasEveryControlOfItsClassAtItsPlace) {
  ExpectWindow(IDD_MAIN, kSettingsControls);
  ExpectClientSize(183, 134);
  EXPECT_EQ(TextOf(m_window), L"Veltora");
  for (int id : {IDC_FLAG_DE, IDC_FLAG_EN}) {
    // STM_GETICON returns the icon a static holds, so a nonzero result means each flag's icon
    // resource was found at creation.
    EXPECT_NE(SendDlgItemMessageW(m_window, id, STM_GETICON, 0, 0), 0) << id;
  }
}

TEST_F(TemplateTest, AboutTemplateAndWindow) {
  const DialogTemplateEx t = LoadTemplate(IDD_ABOUTBOX);
  // Unlike the settings dialog, the about box has no WS_VISIBLE and no extended style.
  EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                        DS_SETFONT | DS_FIXEDSYS));
  EXPECT_EQ(t.exStyle, 0u);
  EXPECT_EQ(t.cx, 170);
  EXPECT_EQ(t.cy, 62);
  EXPECT_EQ(t.title, L"Info \u00FCber Veltora");
  ExpectTemplate(IDD_ABOUTBOX, kAboutControls);
  ExpectWindow(IDD_ABOUTBOX, kAboutControls);
  ExpectClientSize(170, 62);
}

TEST(Resources, MenuIconsBitmapAndCursorLoad) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  for (int id : {IDI_MAIN, IDI_STATE_OK, IDI_STATE_OK_PULSE, IDI_STATE_NO_LINK, IDI_STATE_BATTERY,
                 IDI_STATE_BATTERY_PULSE, IDI_FLAG_DE, IDI_FLAG_EN}) {
    // Each icon must first load at the system's default icon size.
    EXPECT_NE(LoadIconW(self, MAKEINTRESOURCEW(id)), nullptr) << id;
  }
  // Each icon has an image of its own for the notification area (16, 24,
  // 32 pixels) and for dialogs (32, 48, 64) at 100, 150 and 200 %: none is
  // stretched from another size.
  for (int id : {IDI_MAIN, IDI_STATE_OK, IDI_STATE_OK_PULSE, IDI_STATE_NO_LINK, IDI_STATE_BATTERY,
                 IDI_STATE_BATTERY_PULSE, IDI_FLAG_DE, IDI_FLAG_EN}) {
    // The group directory lists an icon's images; LookupIconIdFromDirectoryEx picks the best image
    // for a size even when none matches exactly.
    const auto* directory = static_cast<BYTE*>(
        LockResource(LoadResource(self, FindResourceW(self, MAKEINTRESOURCEW(id), RT_GROUP_ICON))));
    ASSERT_NE(directory, nullptr) << id;
    for (int size : {16, 24, 32, 48, 64}) {
      const int image = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(directory), TRUE, size, size,
                                                    LR_DEFAULTCOLOR);
      HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(image), RT_ICON);
      ASSERT_NE(found, nullptr) << id << " at " << size;
      // Created with a size of 0, 0, the icon keeps its image's own size, so a width other than
      // size means the lookup fell back to another image.
      HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(self, found))),
                                            SizeofResource(self, found), TRUE, 0x00030000, 0, 0,
                                            LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr) << id << " at " << size;
      ICONINFO parts{};
      GetIconInfo(icon, &parts);
      BITMAP bitmap{};
      // A monochrome icon has no colour bitmap, so its mask is measured instead; the mask has the
      // icon's width.
      GetObjectW(parts.hbmColor != nullptr ? parts.hbmColor : parts.hbmMask, sizeof bitmap, &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size) << "icon " << id << " has no image of " << size << " pixels";
      // GetIconInfo creates both bitmaps for the caller, who must delete them.
      if (parts.hbmColor != nullptr) DeleteObject(parts.hbmColor);
      if (parts.hbmMask != nullptr) DeleteObject(parts.hbmMask);
      DestroyIcon(icon);
    }
  }
  HBITMAP help = static_cast<HBITMAP>(
      LoadImageW(self, MAKEINTRESOURCEW(IDB_HELP), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  ASSERT_NE(help, nullptr);
  BITMAP info{};
  GetObjectW(help, sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 15);
  EXPECT_EQ(info.bmHeight, 14);
  DeleteObject(help);
  EXPECT_NE(LoadCursorW(self, MAKEINTRESOURCEW(IDC_HELP_CURSOR)), nullptr);

  HMENU menu = LoadMenuW(self, MAKEINTRESOURCEW(IDR_TRAYMENU));
  ASSERT_NE(menu, nullptr);
  // The tray menu's items live in the submenu at position 0, the one shown as the popup.
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_EQ(GetMenuItemCount(popup), 4);
  // The separator at position 2 is expected with id 0 and an empty string.
  const UINT ids[] = {ID_TRAY_ABOUT, ID_TRAY_SETTINGS, 0, ID_TRAY_EXIT};
  const wchar_t* texts[] = {L"Info", L"Einstellungen", L"", L"Beenden"};
  for (int i = 0; i < 4; ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(popup, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(GetMenuItemID(popup, i), ids[i]);
    EXPECT_STREQ(text, texts[i]);
  }
  DestroyMenu(menu);
}

// ---- instance names across processes ---------------------------------------

constexpr char16_t kTestGuid[] = u"0B6A1F2E-5C3D-4E7F-8A9B-0C1D2E3F4A5B";

// Starts this executable again with the flag that main checks, so the child runs HoldInstanceName
// instead of the tests. The zeroed result has a null hProcess if the start fails.
PROCESS_INFORMATION StartHolder() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --hold-instance-name";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  return pi;
}

TEST(InstanceNames, TheFirstProcessHoldsTheNameUntilItDiesAndASecondIsTurnedAway) {
  Win32NamedObjects names;
  CInstanceChecker checker(names, kTestGuid);
  ASSERT_FALSE(checker.IsAnotherInstanceRunning());

  PROCESS_INFORMATION holder = StartHolder();
  ASSERT_NE(holder.hProcess, nullptr);
  bool seen = false;
  // The child needs time to start and register; checking every 50 ms for up to 300 rounds gives it
  // 15 s.
  for (int i = 0; i < 300 && !seen; ++i) {
    seen = checker.IsAnotherInstanceRunning();
    if (!seen) Sleep(50);
  }
  EXPECT_TRUE(seen);
  // While the child holds the name, registering here fails.
  EXPECT_FALSE(checker.RegisterAsFirstInstance(0x1234));

  // Killed like a crash: the system drops the name with the process.
  TerminateProcess(holder.hProcess, 9);
  // Waits up to 30 s for the process to be gone, so the name is released before it is checked.
  WaitForSingleObject(holder.hProcess, 30000);
  CloseHandle(holder.hProcess);
  CloseHandle(holder.hThread);
  EXPECT_FALSE(checker.IsAnotherInstanceRunning());
  // With the name free, this process can register and store its own value.
  EXPECT_TRUE(checker.RegisterAsFirstInstance(0x5678));

  // The first instance's window handle is in the 4 bytes of the mapping.
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE,
                                    reinterpret_cast<const wchar_t*>(checker.MappingName().c_str()));
  ASSERT_NE(mapping, nullptr);
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4);
  ASSERT_NE(view, nullptr);
  // The value read back is 0x5678 from this process's registration, not the child's 0x1234.
  EXPECT_EQ(*static_cast<const std::uint32_t*>(view), 0x5678u);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

int HoldInstanceName() {
  Win32NamedObjects names;
  CInstanceChecker checker(names, kTestGuid);
  // Exit code 1 reports a name that was already held; otherwise the process sleeps and keeps the
  // name until the test terminates it.
  if (!checker.RegisterAsFirstInstance(0x1234)) return 1;
  Sleep(INFINITE);
  return 0;
}

// ---- tray icon and parking -------------------------------------------------

class TrayTest : public ::testing::Test {
 protected:
  // A visible top-level window with a caption, registered with the context as the window the tray
  // shell works for.
  void SetUp() override {
    m_window = CreateWindowExW(WS_EX_APPWINDOW, L"STATIC", L"Veltora",
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 100, 100, 300, 200,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    context.SetWindow(m_window);
  }
  void TearDown() override { DestroyWindow(m_window); }
  // The context is built before SetUp runs and gets its window there.
  WindowContext context{GetModuleHandleW(nullptr)};
  HWND m_window = nullptr;
};

TEST_F(TrayTest, IconIsAddedModifiedAndDeleted) {
  Win32TrayShell shell(context);
  // Adding creates the shell's message window, which stays until Delete.
  ASSERT_TRUE(shell.Add(IDI_STATE_NO_LINK, u"Veltora"));
  EXPECT_NE(shell.MessageWindow(), nullptr);
  EXPECT_TRUE(shell.ModifyIcon(IDI_STATE_OK));
  // A tip of 200 characters is still accepted as a change.
  EXPECT_TRUE(shell.ModifyTip(Text(200, u'x')));
  EXPECT_FALSE(shell.ModifyIcon(999)) << "no such icon resource";
  shell.Delete();
  EXPECT_EQ(shell.MessageWindow(), nullptr);
  // Gone from the notification area: a change has nothing to modify.
  EXPECT_FALSE(shell.ModifyTip(u"Datenempfang"));
}

struct Seen {
  // A subclass procedure: it counts kWmShellRestarted and hands every message, counted or not, to
  // the window's original procedure.
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kWmShellRestarted) ++count;
    return CallWindowProcW(original, w, m, wp, lp);
  }
  // These are static so that the plain function pointer can reach them; count carries over between
  // tests unless it is reset.
  static inline int count = 0;
  static inline WNDPROC original = nullptr;
};

TEST_F(TrayTest, TaskbarCreatedReachesTheSettingsWindowAsShellRestarted) {
  Seen::original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Seen::Proc)));
  Win32TrayShell shell(context);
  ASSERT_TRUE(shell.Add(IDI_STATE_NO_LINK, u"Veltora"));
  // TaskbarCreated is a registered message, so its number comes from TaskbarCreatedMessage; the
  // shell passes it on to the context window as kWmShellRestarted.
  SendMessageW(shell.MessageWindow(), TaskbarCreatedMessage(), 0, 0);
  EXPECT_EQ(Seen::count, 1);
  shell.Delete();
  // The original procedure is restored before TearDown destroys the window.
  SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Seen::original));
}

// An add the notification area refuses (here: the same icon twice, which
// the shell turns away as it does while Explorer is not up) is reported, and
// the message window stays, so "TaskbarCreated" still reaches the settings
// window and the tray logic can add the icon then.
TEST_F(TrayTest, RefusedAddKeepsListeningForTaskbarCreated) {
  Seen::original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Seen::Proc)));
  // Reset, because the count is shared with the previous test.
  Seen::count = 0;
  Win32TrayShell first(context);
  ASSERT_TRUE(first.Add(IDI_STATE_NO_LINK, u"Veltora"));
  Win32TrayShell late(context);
  EXPECT_FALSE(late.Add(IDI_STATE_NO_LINK, u"Veltora"));
  // The refused shell still has its message window, which is what lets it hear TaskbarCreated.
  ASSERT_NE(late.MessageWindow(), nullptr);
  SendMessageW(late.MessageWindow(), TaskbarCreatedMessage(), 0, 0);
  EXPECT_EQ(Seen::count, 1);
  first.Delete();
  // Once the first icon is gone, the late shell's add succeeds.
  EXPECT_TRUE(late.Add(IDI_STATE_BATTERY, u"Pufferbetrieb"));
  late.Delete();
  SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Seen::original));
}

TEST_F(TrayTest, PopupMenuTakesRecordedTextsAndTheDefaultItem) {
  Win32TrayShell shell(context);
  auto menu = shell.LoadPopupMenu(IDR_TRAYMENU);
  ASSERT_NE(menu, nullptr);
  // The cast reaches the raw menu handle, so the results can be checked with plain Win32 calls.
  HMENU popup = static_cast<Win32PopupMenu&>(*menu).Popup();
  // false names the item by command id, not by position.
  EXPECT_TRUE(menu->SetDefaultItem(ID_TRAY_SETTINGS, false));
  EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), static_cast<UINT>(ID_TRAY_SETTINGS));
  EXPECT_TRUE(menu->ModifyMenu(ID_TRAY_ABOUT, u"About"));
  EXPECT_TRUE(menu->ModifyMenu(ID_TRAY_EXIT, u"Close"));
  // An id the menu lacks returns false.
  EXPECT_FALSE(menu->ModifyMenu(4711, u"nothing"));
  wchar_t text[32] = {};
  GetMenuStringW(popup, ID_TRAY_ABOUT, text, 32, MF_BYCOMMAND);
  EXPECT_STREQ(text, L"About");
  GetMenuStringW(popup, ID_TRAY_EXIT, text, 32, MF_BYCOMMAND);
  EXPECT_STREQ(text, L"Close");
  // Renaming changes texts only; the menu still has four items.
  EXPECT_EQ(GetMenuItemCount(popup), 4);
  EXPECT_EQ(shell.LoadPopupMenu(999), nullptr);
}

TEST_F(TrayTest, ParkingTakesTheWindowOffScreenAndShowingBringsItBackActive) {
  Win32TrayShell shell(context);
  RECT before{};
  GetWindowRect(m_window, &before);
  // Parking reparents the window under a hidden parking window and clears its WS_VISIBLE.
  shell.HideToTray();
  EXPECT_EQ(GetAncestor(m_window, GA_PARENT), Win32TrayShell::ParkingWindow());
  EXPECT_FALSE(GetWindowLongW(m_window, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(IsWindowVisible(Win32TrayShell::ParkingWindow()));
  // Even shown, a parked window stays off screen.
  ShowWindow(m_window, SW_SHOWNORMAL);
  // IsWindowVisible needs every ancestor to be visible, so the hidden parking window keeps a shown
  // child from appearing.
  EXPECT_FALSE(IsWindowVisible(m_window));

  shell.ShowFromTray();
  // Showing returns the window to the desktop as its parent, visible and active, at the place it
  // had before parking.
  EXPECT_EQ(GetAncestor(m_window, GA_PARENT), GetDesktopWindow());
  EXPECT_TRUE(IsWindowVisible(m_window));
  EXPECT_EQ(GetActiveWindow(), m_window);
  RECT after{};
  GetWindowRect(m_window, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
}

// ---- tip window ------------------------------------------------------------

const wchar_t kLongTip[] =
    L"Auswahl der seriellen Schnittstelle, an der die USV angeschlossen ist";

// Answers the tip control's text request only for the port help button. For any other tool it
// returns FALSE and leaves the text unset, so that tool shows nothing.
INT_PTR CALLBACK TipOwnerProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == TTN_NEEDTEXTW) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
    if (info->hdr.idFrom != IDC_HELP_PORT) return FALSE;
    info->lpszText = const_cast<wchar_t*>(kLongTip);
    // A dialog procedure returns a message result through DWLP_MSGRESULT; the TRUE return only
    // says the message was handled.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
    return TRUE;
  }
  return FALSE;
}

class TipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // The real settings dialog, with TipOwnerProc as its procedure so that text requests from the
    // tip control reach it.
    m_window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                  &TipOwnerProc, 0);
    ASSERT_NE(m_window, nullptr);
    context.SetWindow(m_window);
  }
  void TearDown() override { DestroyWindow(m_window); }
  // Moves the real cursor to the middle of the control, because the tip control finds its tool
  // from the pointer position.
  void PointAt(int id) {
    RECT rc{};
    GetWindowRect(GetDlgItem(m_window, id), &rc);
    SetCursorPos((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  }
  // Feeds a message to the tip control as the dialog's message loop would, with zero parameters.
  void Relay(UINT message) { tips.RelayEvent(WindowMessage{message, 0, 0}); }
  // Runs the message loop until the condition holds or the time is up.
  bool PumpUntil(const std::function<bool()>& condition, DWORD ms) {
    // Dispatches every queued message, checks, then sleeps 10 ms; after the deadline the condition
    // is checked one last time.
    const ULONGLONG deadline = GetTickCount64() + ms;
    MSG msg;
    while (GetTickCount64() < deadline) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (condition()) return true;
      Sleep(10);
    }
    return condition();
  }
  WindowContext context{GetModuleHandleW(nullptr)};
  Win32TipControl tips{context};
  HWND m_window = nullptr;
};

TEST_F(TipTest, TipsShowOnlyAfterTheDelayIsZeroAndGoOnKeysAndLeaving) {
  ASSERT_TRUE(tips.Create());
  tips.SetMaxWidth(200);
  for (int id : {IDC_HELP_PORT, IDC_HELP_TIME, IDC_HELP_STOP}) EXPECT_TRUE(tips.AddTool(id));
  // With the initial delay at 0xFFFFFFFF tips stay off, and the display time at the same value
  // sets no limit.
  tips.SetDisplayTime(0xFFFFFFFFu);
  tips.SetInitialDelay(0xFFFFFFFFu);
  tips.SetActive(true);

  // Off: pointing alone shows nothing.
  PointAt(IDC_HELP_PORT);
  Relay(WM_MOUSEMOVE);
  // The move makes the pointed-at button the current tool even while tips are off.
  EXPECT_EQ(tips.CurrentTool(), IDC_HELP_PORT);
  EXPECT_FALSE(PumpUntil([this] { return tips.IsShown(); }, 1000));

  // On: the press clears the current tool, the next move shows the tip at once.
  tips.SetInitialDelay(0);
  // A button press clears the current tool, so the next move counts as a new entry and shows the
  // tip.
  Relay(WM_LBUTTONDOWN);
  EXPECT_EQ(tips.CurrentTool(), 0);
  Relay(WM_MOUSEMOVE);
  ASSERT_TRUE(PumpUntil([this] { return tips.IsShown(); }, 5000));
  EXPECT_EQ(tips.ShownText(), kLongTip);
  RECT tip{};
  GetWindowRect(tips.Window(), &tip);
  // Allows 20 pixels of slack over the 200-pixel maximum width.
  EXPECT_LE(tip.right - tip.left, 200 + 20) << "word-wrapped to 200 pixels";
  EXPECT_GT(tip.bottom - tip.top, 20) << "more than one line";
  POINT pointer{};
  GetCursorPos(&pointer);
  EXPECT_GT(tip.top, pointer.y) << "below the pointer";
  // The tip never takes activation from the dialog.
  EXPECT_FALSE(GetActiveWindow() == tips.Window());
  // No time limit while the pointer stays on the button.
  EXPECT_FALSE(PumpUntil([this] { return !tips.IsShown(); }, 1000));

  // A key hides it; the next move on the same button shows it again.
  Relay(WM_KEYDOWN);
  // Hiding on a key takes effect at once, without pumping.
  EXPECT_FALSE(tips.IsShown());
  Relay(WM_MOUSEMOVE);
  ASSERT_TRUE(PumpUntil([this] { return tips.IsShown(); }, 5000));

  // Leaving the button takes it away.
  RECT cancel{};
  GetWindowRect(GetDlgItem(m_window, IDC_BUTTON_CANCEL), &cancel);
  // Two pixels inside the Cancel button's corner, away from every help button.
  SetCursorPos(cancel.left + 2, cancel.top + 2);
  EXPECT_TRUE(PumpUntil([this] { return !tips.IsShown(); }, 5000));

  // A button whose text the owner does not supply shows nothing.
  PointAt(IDC_HELP_TIME);
  Relay(WM_MOUSEMOVE);
  // The time help button becomes current, but TipOwnerProc gives no text for it.
  EXPECT_EQ(tips.CurrentTool(), IDC_HELP_TIME);
  EXPECT_FALSE(PumpUntil([this] { return tips.IsShown(); }, 1000));
}

// ---- shutdown privilege ----------------------------------------------------

// Scripted token calls: the last error each adjustment leaves, the previous
// state the first one reports, and what the second one was given.
class ScriptedTokenApi : public ITokenApi {
 public:
  // Records the access asked for and hands out a fixed handle whether or not the open succeeds.
  BOOL OpenProcessToken(HANDLE, DWORD access, HANDLE* token) override {
    openedWith = access;
    *token = reinterpret_cast<HANDLE>(0x44);
    return openSucceeds;
  }
  BOOL AdjustTokenPrivileges(HANDLE, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                             DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                             DWORD* returnLength) override {
    // Call 1 is expected to query: one entry with attributes 0, a 16-byte buffer, and returnLength
    // preset to 16, the size of a TOKEN_PRIVILEGES with one entry.
    ++adjustCalls;
    EXPECT_FALSE(disableAll);
    if (adjustCalls == 1) {
      EXPECT_EQ(newState->PrivilegeCount, 1u);
      EXPECT_EQ(newState->Privileges[0].Attributes, 0u);
      EXPECT_EQ(bufferLength, 16u);
      EXPECT_EQ(*returnLength, 16u);
      *previousState = reported;
      *returnLength = reportedLength;
      // The scripted previous state and length go back to the caller, and the error for this call
      // is set for GetLastError to report.
      m_error = firstError;
    } else {
      // Call 2 only has its input recorded, so the test can compare it with the scripted previous
      // state.
      secondState = *newState;
      secondLength = bufferLength;
      // Records whether call 2 asked for a previous state again.
      secondHadPrevious = previousState != nullptr || returnLength != nullptr;
      m_error = secondError;
    }
    return TRUE;  // only the last error counts
  }
  DWORD GetLastError() override { return m_error; }
  BOOL CloseHandle(HANDLE) override {
    ++closed;
    return TRUE;
  }

  // Script inputs: whether the open works, the error each adjustment leaves, and the previous
  // state call 1 reports together with its length.
  bool openSucceeds = true;
  DWORD firstError = ERROR_SUCCESS;
  DWORD secondError = ERROR_SUCCESS;
  TOKEN_PRIVILEGES reported{};
  DWORD reportedLength = 16;
  // Observations: the access requested, the adjustment and close counts, and what call 2 received.
  DWORD openedWith = 0;
  int adjustCalls = 0;
  int closed = 0;
  TOKEN_PRIVILEGES secondState{};
  DWORD secondLength = 0;
  bool secondHadPrevious = false;

 private:
  DWORD m_error = ERROR_SUCCESS;
};

TEST(ShutdownPrivilege, EnablingFollowsTheTwoAdjustmentsAndTheirLastErrors) {
  // A LUID with low part 19 and high part 0, expected back unchanged in call 2.
  const LUID luid{19, 0};
  struct Case {
    const char* name;
    bool open;
    DWORD firstError, secondError;
    DWORD reportedCount, reportedAttributes;
    bool result;
    int adjustCalls, closed;
    DWORD secondAttributes;
  };
  // Columns: whether the token opens, the errors of both calls, the reported entry count and
  // attributes, the expected result, call and close counts, and the attributes call 2 must
  // receive. For example, "keeps its other bits" reports ENABLED_BY_DEFAULT, so call 2 must get
  // ENABLED_BY_DEFAULT | ENABLED.
  const Case cases[] = {
      {"no token", false, 0, 0, 0, 0, false, 0, 0, 0},
      {"privilege not held", true, ERROR_NOT_ALL_ASSIGNED, 0, 0, 0, false, 1, 1, 0},
      {"was disabled: no entry back", true, 0, 0, 0, 0, true, 2, 1, SE_PRIVILEGE_ENABLED},
      {"keeps its other bits", true, 0, 0, 1, SE_PRIVILEGE_ENABLED_BY_DEFAULT, true, 2, 1,
       SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED},
      {"second adjustment fails", true, 0, ERROR_ACCESS_DENIED, 0, 0, false, 2, 1,
       SE_PRIVILEGE_ENABLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTokenApi api;
    api.openSucceeds = c.open;
    api.firstError = c.firstError;
    api.secondError = c.secondError;
    api.reported.PrivilegeCount = c.reportedCount;
    api.reported.Privileges[0].Luid = luid;
    api.reported.Privileges[0].Attributes = c.reportedAttributes;
    // The reported length is 16 with one entry, and 4, the count field alone, with none.
    api.reportedLength = c.reportedCount ? 16 : 4;
    EXPECT_EQ(EnablePrivilege(api, luid), c.result);
    EXPECT_EQ(api.adjustCalls, c.adjustCalls);
    EXPECT_EQ(api.closed, c.closed);
    if (c.open) {
      EXPECT_EQ(api.openedWith, 0x28u);
    }
    // Only cases that reach call 2 check what it got: the same privilege, the attributes, the
    // reported length as buffer length, and no request for the previous state.
    if (c.adjustCalls == 2) {
      EXPECT_EQ(api.secondState.PrivilegeCount, 1u);
      EXPECT_EQ(api.secondState.Privileges[0].Luid.LowPart, 19u);
      EXPECT_EQ(api.secondState.Privileges[0].Attributes, c.secondAttributes);
      EXPECT_EQ(api.secondLength, api.reportedLength);
      EXPECT_FALSE(api.secondHadPrevious);
    }
  }
}

TEST(ShutdownPrivilege, TheSystemNamesTheShutdownPrivilege) {
  Win32Shutdown shutdown;
  Luid luid;
  ASSERT_TRUE(shutdown.LookupShutdownPrivilege(luid));
  EXPECT_EQ(luid.lowPart, 19u);  // SE_SHUTDOWN_PRIVILEGE
  // The real token call runs; whether the account holds the privilege
  // differs between systems, so only that it returns is asserted here.
  (void)shutdown.EnableShutdownPrivilege(luid);
}

// ---- a port that would not open ------------------------------------------

// Runs the thread's messages (the retry's timer) until the condition holds.
template <typename Condition>
bool PumpUntil(DWORD timeoutMs, Condition condition) {
  // Dispatches one message per round and sleeps 10 ms only when the queue is empty; a timeout
  // returns false with the condition still unmet.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (GetTickCount64() >= deadline) return false;
    MSG msg{};
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
    } else {
      Sleep(10);
    }
  }
  return true;
}

TEST(PortRetry, AComPortThatWouldNotOpenIsTriedUntilItOpensAndOthersAreNot) {
  test::CallLog log;
  test::FakeSerialChannel channel(log);
  // COM3 fails with access denied until the entry is cleared below.
  channel.openFailures[u"COM3"] = kErrorAccessDenied;
  std::vector<Text> tried;
  Win32PortRetry* self = nullptr;
  // The predicate marks only names starting with COM for retrying; on each try, the callback
  // records the port and reopens it through the retry itself.
  Win32PortRetry retry(
      channel, [](const Text& port) { return port.rfind(u"COM", 0) == 0; },
      [&](const Text& port) {
        tried.push_back(port);
        self->Open(port, 0, 0, 0, 0);
      });
  // The callback needs the object it was passed to, so the pointer is set right after
  // construction, before any timer can fire.
  self = &retry;

  // The failed open returns the channel's error and starts the tries.
  EXPECT_EQ(retry.Open(u"COM3", 0, 0, 0, 0), kErrorAccessDenied);
  EXPECT_TRUE(retry.Retrying());
  // Held by another copy: tried again every 2 s while it stays busy.
  ASSERT_TRUE(PumpUntil(6000, [&] { return tried.size() >= 2; }));
  EXPECT_FALSE(retry.IsOpen());
  // Released: the next try opens it and the tries end.
  channel.openFailures.clear();
  // Four seconds cover the next try, due 2 s after the last.
  ASSERT_TRUE(PumpUntil(4000, [&] { return retry.IsOpen(); }));
  EXPECT_FALSE(retry.Retrying());
  EXPECT_EQ(channel.openPort, u"COM3");
  // Every try named COM3.
  for (const Text& port : tried) EXPECT_EQ(port, u"COM3");

  // A name that is no COM port, a successful open and a close arm nothing.
  EXPECT_EQ(retry.Close(), 0u);
  // With the entry keyed "*", the opens below fail, as their nonzero results show.
  channel.openFailures[u"*"] = kErrorFileNotFound;
  EXPECT_NE(retry.Open(u"nut://ups", 0, 0, 0, 0), 0u);
  EXPECT_FALSE(retry.Retrying());
  EXPECT_NE(retry.Open(u"COM4", 0, 0, 0, 0), 0u);
  // COM4 fails and is a COM name, so the tries start.
  EXPECT_TRUE(retry.Retrying());
  EXPECT_EQ(retry.Close(), 0u);
  EXPECT_FALSE(retry.Retrying()) << "a closed channel is not reopened behind the program's back";
}

}  // namespace
}  // namespace veltora::win32

// The holder flag is checked before InitGoogleTest, so the child started by StartHolder runs no
// tests and only holds the instance name.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--hold-instance-name") {
    return veltora::win32::HoldInstanceName();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
