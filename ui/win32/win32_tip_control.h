// The settings window's tip window: multi-line tips over the help buttons,
// text asked of the owner with TTN_NEEDTEXTW, driven by relayed messages.
#pragma once

#include <string>
#include <vector>

#include "base/win32/win32_window_context.h"
#include "ui/dialog_controls.h"

namespace veltora::win32 {

class Win32TipControl : public ITipControl {
 public:
  explicit Win32TipControl(const WindowContext& context) : m_context(context) {}
  ~Win32TipControl() override;
  Win32TipControl(const Win32TipControl&) = delete;
  Win32TipControl& operator=(const Win32TipControl&) = delete;

  bool Create() override;
  void SetMaxWidth(int pixels) override;
  bool AddTool(int controlId) override;
  void SetDisplayTime(std::uint32_t ms) override;
  void SetInitialDelay(std::uint32_t ms) override;
  void SetActive(bool active) override;
  void RelayEvent(const WindowMessage& message) override;

  HWND Window() const { return m_window; }
  bool IsShown() const { return m_shown; }
  int CurrentTool() const { return m_current; }
  const std::wstring& ShownText() const { return m_text; }
  std::uint32_t InitialDelay() const { return m_initialDelay; }

 private:
  struct Tool {
    int controlId;
    RECT rect;  // in the owner's client coordinates, taken when added
    int maxWidth;
  };
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  int ToolAtCursor() const;
  void Hide();
  void ClearCurrent();
  void OnDelayExpired();
  void OnCheck();
  void Show(const std::wstring& text);
  void Paint();
  HFONT Font();

  const WindowContext& m_context;
  HWND m_window = nullptr;
  HFONT m_font = nullptr;
  std::vector<Tool> m_tools;
  int m_maxWidth = 0;
  std::uint32_t m_displayTime = 5000;
  std::uint32_t m_initialDelay = 500;
  bool m_active = true;
  int m_current = 0;  // control id of the current tool, 0 for none
  bool m_shown = false;
  ULONGLONG m_shownAt = 0;
  std::wstring m_text;
};

}  // namespace veltora::win32
