// "veltora --settings": a second start asks the running copy, over the
// session bus, to open its settings window. The desktop entry's Settings
// action uses it, so that a desktop without a tray still leads there.
#pragma once

#include <QDBusVirtualObject>

#include <functional>
#include <string>

namespace veltora {

inline constexpr char kSettingsRequestName[] = "org.orlan.Veltora";
inline constexpr char kSettingsRequestPath[] = "/org/orlan/Veltora";
inline constexpr char kSettingsRequestInterface[] = "org.orlan.Veltora";

enum class SettingsRequest {
  kOpened,   // the running copy took the request
  kNoCopy,   // none answers on the session bus (or there is no bus)
  kFailed,   // one answers with an error; the reason in error
};

// Asks the running copy; waits a few seconds at most.
SettingsRequest AskRunningCopyForSettings(std::string& error);

// The running copy's side: ShowSettings on the name above calls showSettings.
class SettingsRequestService : public QDBusVirtualObject {
 public:
  explicit SettingsRequestService(std::function<void()> showSettings);
  ~SettingsRequestService() override;

  // Serves the name on the session bus; false when that is not possible.
  bool Register();

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString& path) const override;

 private:
  std::function<void()> m_showSettings;
  bool m_registered = false;
};

}  // namespace veltora
