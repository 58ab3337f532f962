#include "tray/linux/qt_tray_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <iterator>
#include <utility>

#include "res/resource_ids.h"
#include "tray/linux/paint_ready_icon.h"
#include "tray/system_tray.h"

namespace veltora {

namespace {

// The window Qt docks into an XEmbed tray.
constexpr char kXEmbedIconClass[] = "QSystemTrayIconSys";

QString ToQString(const Text& text) { return QString::fromStdU16String(text); }

}  // namespace

// --- QtPopupMenu -------------------------------------------------------------

QtPopupMenu::QtPopupMenu(QMenu* menu, bool owned) : m_menu(menu), m_owned(owned) {
  for (const TrayMenuItem& item : kTrayMenuItems) {
    QAction* action = item.commandId == 0 ? m_menu->addSeparator()
                                          : m_menu->addAction(QString::fromUtf16(item.text));
    action->setData(QVariant::fromValue(item.commandId));
  }
}

QtPopupMenu::~QtPopupMenu() {
  if (m_owned) delete m_menu;
}

std::uint32_t QtPopupMenu::CommandOf(const QAction* action) {
  return action == nullptr ? 0 : action->data().value<std::uint32_t>();
}

void QtPopupMenu::Reset() {
  const QList<QAction*> actions = m_menu->actions();
  for (qsizetype i = 0; i < actions.size() && i < qsizetype(std::size(kTrayMenuItems)); ++i) {
    if (actions[i]->isSeparator()) continue;
    actions[i]->setText(QString::fromUtf16(kTrayMenuItems[i].text));
    QFont font = actions[i]->font();
    font.setBold(false);
    actions[i]->setFont(font);
  }
  m_menu->setDefaultAction(nullptr);
}

bool QtPopupMenu::SetDefaultItem(std::uint32_t item, bool byPosition) {
  const QList<QAction*> actions = m_menu->actions();
  QAction* chosen = nullptr;
  if (byPosition) {
    if (item < std::uint32_t(actions.size()) && !actions[qsizetype(item)]->isSeparator())
      chosen = actions[qsizetype(item)];
  } else {
    for (QAction* action : actions)
      if (!action->isSeparator() && CommandOf(action) == item) chosen = action;
  }
  if (chosen == nullptr) return false;
  // Shown bold, as a default menu item is; QMenu's own default marking alone
  // depends on the style.
  QFont font = chosen->font();
  font.setBold(true);
  chosen->setFont(font);
  m_menu->setDefaultAction(chosen);
  return true;
}

bool QtPopupMenu::ModifyMenu(std::uint32_t commandId, const Text& text) {
  bool found = false;
  for (QAction* action : m_menu->actions()) {
    if (action->isSeparator() || CommandOf(action) != commandId) continue;
    action->setText(ToQString(text));
    found = true;
  }
  return found;
}

// --- QtTrayShell -------------------------------------------------------------

QtTrayShell::QtTrayShell(TrayHooks hooks, TrayHostKind host, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_host(host) {
  if (const char* path = std::getenv("VELTORA_STATE_LOG"); path != nullptr && *path != '\0')
    m_stateLog = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
    m_iconWaitsForLoop = bool(connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                      &QtTrayShell::ApplyPendingIcon));

  if (m_host == TrayHostKind::kXEmbed) {
    m_icon = std::make_unique<QSystemTrayIcon>();
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &QtTrayShell::OnActivated);
    // Qt re-creates the docked window when the tray host comes back, so the
    // mouse buttons are watched application-wide rather than on one window.
    if (qApp != nullptr) qApp->installEventFilter(this);
    return;
  }

  StatusNotifierItemHooks itemHooks;
  itemHooks.activated = [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); };
  // The item registers again when the watcher comes back; the dialog's tray
  // logic then sends the icon and tooltip it last set once more.
  itemHooks.watcherReturned = [this] {
    LogState("host restarted");
    if (m_hooks.shellRestarted) m_hooks.shellRestarted();
  };
  // Like a tray that vanished: the UPS is guarded all the same.
  itemHooks.lost = [this](int error) {
    if (m_busLost) return;
    m_busLost = true;
    LogState("bus lost " + std::to_string(-error));
  };
  itemHooks.menu.aboutToShow = [this] { SyncExportedMenu(); };
  itemHooks.menu.clicked = [this](std::uint32_t command) { PostCommand(command); };
  const QString name = QCoreApplication::applicationName();
  m_item = std::make_unique<StatusNotifierItem>(name.toStdString(), std::move(itemHooks));
}

QtTrayShell::~QtTrayShell() {
  if (m_icon) m_icon->hide();
  if (m_stateLog >= 0) ::close(m_stateLog);
}

QIcon QtTrayShell::IconFor(std::uint32_t iconResource) {
  if (!m_hooks.icon) return QIcon();
  auto it = m_readyIcons.find(iconResource);
  if (it == m_readyIcons.end())
    it = m_readyIcons.emplace(iconResource, PaintReadyIcon(m_hooks.icon(iconResource))).first;
  return it->second;
}

std::shared_ptr<const ItemIcon> QtTrayShell::ItemIconFor(std::uint32_t iconResource) {
  auto it = m_readyItemIcons.find(iconResource);
  if (it == m_readyItemIcons.end()) {
    auto ready = std::make_shared<const ItemIcon>(
        m_hooks.icon ? ItemIconOf(m_hooks.icon(iconResource)) : ItemIcon());
    it = m_readyItemIcons.emplace(iconResource, std::move(ready)).first;
  }
  return it->second;
}

void QtTrayShell::LogState(const std::string& line) {
  if (m_stateLog < 0) return;
  const std::string out = line + '\n';
  // One write per line keeps lines whole for a reader that polls the file.
  [[maybe_unused]] const ssize_t written = ::write(m_stateLog, out.data(), out.size());
}

bool QtTrayShell::Add(std::uint32_t iconResource, const Text& tip) {
  const bool available =
      m_item ? m_item->Connected() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!available) {
    LogState("add failed");
    return false;
  }
  m_iconResource = iconResource;
  m_iconPending = false;
  m_tipText = tip;
  m_tip = ToQString(tip);
  if (m_item) {
    m_item->SetIcon(ItemIconFor(iconResource));
    m_item->SetToolTip(m_tip.toStdString());
    SyncExportedMenu();
    if (!m_item->Show()) {
      LogState("add failed");
      return false;
    }
  } else {
    m_icon->setIcon(IconFor(iconResource));
    m_icon->setToolTip(m_tip);
    m_icon->show();
  }
  LogState("add " + std::to_string(iconResource));
  LogState("icon " + std::to_string(iconResource));
  LogState("tip " + m_tip.toStdString());
  return true;
}

// The status display sets the picture and the tooltip again and again, mostly
// to what they already are. Only a change goes to the host: each one costs a
// repaint on an XEmbed tray and a signal plus the host's fetch of every
// picture size on a StatusNotifierItem host.
bool QtTrayShell::ModifyIcon(std::uint32_t iconResource) {
  if (iconResource != m_iconResource) {
    m_iconResource = iconResource;
    m_iconPending = true;
    // Without a loop to wait for, the picture goes at once.
    if (!m_iconWaitsForLoop) ApplyPendingIcon();
  }
  if (m_stateLog >= 0) LogState("icon " + std::to_string(iconResource));
  return true;
}

void QtTrayShell::ApplyPendingIcon() {
  if (!m_iconPending) return;
  m_iconPending = false;
  ShowIcon(m_iconResource);
}

// The item sends NewIcon at once, in this wake-up. Qt's icon window asks for
// a repaint by posting a request to the loop, which wakes the loop once more
// to paint. Called while the loop is about to wait anyway, the window is
// painted right here instead: the same picture, sent to the X server before
// the loop waits. A picture this window has shown before goes as the pixels
// Qt composed then.
void QtTrayShell::ShowIcon(std::uint32_t iconResource) {
  if (m_item) {
    m_item->SetIcon(ItemIconFor(iconResource));
    return;
  }
  const QIcon icon = IconFor(iconResource);
  QWidget* window = XEmbedIconWindow();
  if (window == nullptr || !window->isVisible() || !window->updatesEnabled()) {
    m_xembedPainter.Forget();
    m_icon->setIcon(icon);
    return;
  }
  window->setAttribute(Qt::WA_UpdatesDisabled, true);
  m_icon->setIcon(icon);
  window->setAttribute(Qt::WA_UpdatesDisabled, false);
  if (!m_xembedPainter.Show(window, icon.cacheKey()))
    m_xembedPainter.PaintAndKeep(window, icon.cacheKey());
}

QWidget* QtTrayShell::XEmbedIconWindow() {
  if (m_xembedWindow) return m_xembedWindow;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits(kXEmbedIconClass)) m_xembedWindow = widget;
  return m_xembedWindow;
}

bool QtTrayShell::ModifyTip(const Text& tip) {
  // Compared as it came, without a conversion: the same tooltip comes with
  // every telegram and every watchdog pulse.
  if (tip != m_tipText) {
    m_tipText = tip;
    m_tip = ToQString(tip);
    if (m_item) {
      m_item->SetToolTip(m_tip.toStdString());
      // A new tooltip also follows a language switch: hosts that read the
      // exported menu without announcing an opening catch up from here.
      SyncExportedMenu();
    } else {
      m_icon->setToolTip(m_tip);
    }
  }
  if (m_stateLog >= 0) LogState("tip " + m_tip.toStdString());
  return true;
}

void QtTrayShell::Delete() {
  if (m_item) {
    m_item->Hide();
  } else {
    m_icon->hide();
  }
  LogState("delete");
}

std::unique_ptr<IPopupMenu> QtTrayShell::LoadPopupMenu(std::uint32_t menuId) {
  if (menuId != IDR_TRAYMENU) return nullptr;
  return std::make_unique<QtPopupMenu>(new QMenu(), true);
}

Point QtTrayShell::GetCursorPos() {
  const QPoint pos = QCursor::pos();
  return Point{pos.x(), pos.y()};
}

// The menu grabs pointer and keyboard itself and closes on a click
// elsewhere, so neither the foreground nor the trailing null message has
// anything to do here.
void QtTrayShell::SetForegroundWindow() {}
void QtTrayShell::PostNullMessage() {}

void QtTrayShell::TrackPopupMenu(IPopupMenu& menu, Point at) {
  auto* popup = dynamic_cast<QtPopupMenu*>(&menu);
  if (popup == nullptr) return;
  LogState("menu");
  // Runs its own loop until an item is chosen or the menu is dismissed, so
  // timers and serial notifications go on meanwhile.
  QAction* chosen = popup->Menu()->exec(QPoint(at.x, at.y));
  const std::uint32_t command = QtPopupMenu::CommandOf(chosen);
  if (command != 0) PostCommand(command);
}

void QtTrayShell::PostCommand(std::uint32_t commandId) {
  LogState("command " + std::to_string(commandId));
  QMetaObject::invokeMethod(
      this, [this, commandId] {
        if (m_hooks.command) m_hooks.command(commandId);
      },
      Qt::QueuedConnection);
}

void QtTrayShell::HideToTray() {
  LogState("park");
  if (m_hooks.park) m_hooks.park();
  // A language switch happens while the window is out; hosts that read the
  // exported menu without announcing it first see the texts of the moment.
  if (m_item) SyncExportedMenu();
}

void QtTrayShell::ShowFromTray() {
  LogState("unpark");
  if (m_hooks.unpark) m_hooks.unpark();
}

std::uint32_t QtTrayShell::MouseMessageFor(QSystemTrayIcon::ActivationReason reason,
                                           TrayHostKind host) {
  switch (reason) {
    case QSystemTrayIcon::Context:
      // A host showing the exported menu needs nothing from us.
      return host == TrayHostKind::kXEmbed ? kWmRButtonUp : 0;
    case QSystemTrayIcon::DoubleClick:
      return kWmLButtonDblClk;
    case QSystemTrayIcon::Trigger:
      // StatusNotifierItem hosts report a left click only as an activation.
      return host == TrayHostKind::kStatusNotifier ? kWmLButtonDblClk : 0;
    default:
      return 0;
  }
}

bool QtTrayShell::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
      watched->inherits(kXEmbedIconClass)) {
    if (type == QEvent::MouseButtonPress) {
      m_rightPressSeen = true;
    } else if (m_rightPressSeen) {
      m_rightPressSeen = false;
      PostTrayNotify(kWmRButtonUp);
    }
  }
  return QObject::eventFilter(watched, event);
}

void QtTrayShell::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  const std::uint32_t mouse = MouseMessageFor(reason, m_host);
  if (mouse == 0) return;
  // The press: the release follows through the event filter.
  if (mouse == kWmRButtonUp && m_rightPressSeen) return;
  PostTrayNotify(mouse);
}

void QtTrayShell::PostTrayNotify(std::uint32_t mouse) {
  // Queued like a posted window message, so a menu opened from it does not
  // run inside the icon's own mouse handler.
  QMetaObject::invokeMethod(
      this, [this, mouse] {
        if (m_hooks.trayNotify) m_hooks.trayNotify(TRAY_ICON_ID, std::intptr_t(mouse));
      },
      Qt::QueuedConnection);
}

void QtTrayShell::SyncExportedMenu() {
  // A menu freshly loaded from the resource and readied by the dialog's tray
  // logic, as each opening gets one.
  DbusMenuItems fresh;
  if (m_hooks.readyMenu) m_hooks.readyMenu(fresh);
  m_item->UpdateMenu(fresh);
}

}  // namespace veltora
