// What the user does in the settings window, as the window delivers it to
// the dialog: the part of the dialog's message table a window host calls.
#pragma once

#include <cstdint>

#include "base/system_codes.h"

namespace veltora {

// What PreTranslateMessage decided.
enum class PreTranslateResult {
  kSkipDialog,    // Escape or Enter: goes to the focused control as a plain key
  kPassToDialog,  // the dialog's own keyboard handling sees it
};

class IDialogEvents {
 public:
  virtual ~IDialogEvents() = default;
  virtual void OnCommand(std::uint32_t id, std::uint32_t notifyCode) = 0;
  virtual void OnClose() = 0;
  virtual PreTranslateResult PreTranslateMessage(const WindowMessage& message) = 0;
  virtual void OnMouseMove() = 0;
  virtual std::intptr_t OnMouseLeave() = 0;
  // TTN_NEEDTEXTW: true with text set for the help buttons, false otherwise.
  virtual bool OnNeedTipText(int idFrom, const char16_t*& text) = 0;
};

}  // namespace veltora
