// The application object: builds the dialog, asks the guard, runs the dialog.
#pragma once

#include "app/app_platform.h"
#include "app/veltora_dlg.h"

namespace veltora {

inline constexpr char16_t kAlreadyRunningText[] = u"Veltora wurde bereits gestartet";

class CVeltoraApp {
 public:
  CVeltoraApp(IAppPlatform& platform, const DialogServices& services)
      : m_platform(platform), m_services(services) {}
  // Always false: the process ends when it returns.
  bool InitInstance();

 private:
  IAppPlatform& m_platform;
  DialogServices m_services;
};

}  // namespace veltora
