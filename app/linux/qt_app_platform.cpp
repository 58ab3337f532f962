/*
 * Runs the settings dialog's modal phase on Qt's application event loop: DoModal creates and
 * initialises the dialog, then blocks in QApplication::exec until the window's finished signal or
 * another exit call ends the loop. It then hides the window and reports the end through the hooks.
 * Message boxes and main-window changes only go to the hooks.
 */
#include "app/linux/qt_app_platform.h"

#include <QApplication>
#include <QDialog>

#include <utility>

#include "app/veltora_dlg.h"

namespace veltora {

namespace {
constexpr int kIdOk = 1;
}

QtAppPlatform::QtAppPlatform(QDialog* window, AppPlatformHooks hooks)
    : m_window(window), m_hooks(std::move(hooks)) {}

void QtAppPlatform::SetMainWindow(CVeltoraDlg* dialog) {
  m_mainWindow = dialog;
  if (m_hooks.mainWindow) m_hooks.mainWindow(dialog);
}

int QtAppPlatform::MessageBox(const Text& text, std::uint32_t type) {
  return m_hooks.messageBox ? m_hooks.messageBox(text, type) : kIdOk;
}

int QtAppPlatform::DoModal(CVeltoraDlg& dialog) {
  m_windowRefused = false;
  // When OnCreate returns -1, OnInitDialog never runs and no loop starts; WindowRefused reports
  // it.
  if (dialog.OnCreate() == -1) {
    m_windowRefused = true;
    return -1;
  }
  dialog.OnInitDialog();

  bool ended = false;
  int result = kIdOk;
  QMetaObject::Connection finished;
  if (m_window != nullptr) {
    finished = QObject::connect(m_window, &QDialog::finished, m_window, [&](int code) {
      ended = true;
      result = code;
      // Leaves every loop, a menu or box still open over the window included.
      QCoreApplication::exit(code);
    });
  }
  m_modalRunning = true;
  const int code = QApplication::exec();
  m_modalRunning = false;
  if (finished) QObject::disconnect(finished);
  // If the loop ended through another QCoreApplication::exit, that exit code becomes the result.
  if (!ended) result = code;

  if (m_window != nullptr) m_window->hide();
  if (m_hooks.windowDestroyed) m_hooks.windowDestroyed();
  return result;
}

}  // namespace veltora
