// The notification area and the window manager as the tray icon component
// uses them. One icon (id 130) whose callback goes to the settings window.
#pragma once

#include <cstdint>
#include <memory>

#include "base/system_codes.h"

namespace veltora {

// A freshly loaded copy of the tray menu's pop-up (resource 130, first
// sub-menu), destroyed when released.
class IPopupMenu {
 public:
  virtual ~IPopupMenu() = default;
  virtual bool SetDefaultItem(std::uint32_t item, bool byPosition) = 0;
  // ModifyMenuW(MF_BYCOMMAND | MF_STRING): false when no item has this id.
  virtual bool ModifyMenu(std::uint32_t commandId, const Text& text) = 0;
};

class ITrayShell {
 public:
  virtual ~ITrayShell() = default;
  // NIM_ADD with the callback message, the icon resource and the tip (already
  // cut to 127 characters). False when the notification area refused it.
  virtual bool Add(std::uint32_t iconResource, const Text& tip) = 0;
  virtual bool ModifyIcon(std::uint32_t iconResource) = 0;  // NIM_MODIFY, NIF_ICON
  virtual bool ModifyTip(const Text& tip) = 0;              // NIM_MODIFY, NIF_TIP
  virtual void Delete() = 0;                                // NIM_DELETE

  // Menu 130's first sub-menu, loaded afresh; null when it cannot be loaded.
  virtual std::unique_ptr<IPopupMenu> LoadPopupMenu(std::uint32_t menuId) = 0;
  virtual Point GetCursorPos() = 0;
  // The target window is the settings window (the application's main window).
  virtual void SetForegroundWindow() = 0;
  // Shows the menu with its top left corner at the pointer; a chosen item
  // reaches the settings window later as a command.
  virtual void TrackPopupMenu(IPopupMenu& menu, Point at) = 0;
  virtual void PostNullMessage() = 0;
  virtual void PostCommand(std::uint32_t commandId) = 0;

  // Park the settings window in the notification area and bring it back,
  // active and in front.
  virtual void HideToTray() = 0;
  virtual void ShowFromTray() = 0;
};

}  // namespace veltora
