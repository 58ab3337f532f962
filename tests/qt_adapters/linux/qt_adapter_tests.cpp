// The program's Qt adapters on the offscreen platform: timers, the serial
// line on the loop, the notification path between threads, the tray menu
// and the modal run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/linux/qt_app_platform.h"
#include "app/linux/qt_line_watcher.h"
#include "app/linux/qt_serial_notify_sink.h"
#include "app/linux/qt_window_timers.h"
#include "app/veltora_dlg.h"
#include "serial/linux/termios_channel.h"
#include "tests/fakes/fakes.h"
#include "tests/serial/linux/pty_line.h"
#include "tray/linux/dbus_menu.h"
#include "tray/linux/paint_ready_icon.h"
#include "tray/linux/qt_tray_shell.h"
#include "tray/linux/status_notifier_item.h"

namespace veltora {
namespace {

// Runs the event loop until done() holds or the generous limit passes.
bool PollUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs the loop until it has waited once: what is left for the moment the
// loop waits (QCoreApplication::processEvents never waits) happens.
void RunUntilTheLoopWaits() {
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(QtWindowTimers, SecondSetRestartsTheIntervalAndTimersRepeatUntilKilled) {
  std::vector<std::pair<std::uint32_t, qint64>> fired;
  QElapsedTimer clock;
  clock.start();
  QtWindowTimers timers([&](std::uint32_t id) { fired.emplace_back(id, clock.elapsed()); });

  constexpr int kInterval = 400;
  timers.SetTimer(1, kInterval);
  PollUntil([&] { return clock.elapsed() >= kInterval / 2; });
  if (!fired.empty()) GTEST_SKIP() << "machine too slow to restart the timer in time";
  const qint64 restartedAt = clock.elapsed();
  timers.SetTimer(1, kInterval);

  ASSERT_TRUE(PollUntil([&] { return fired.size() >= 2; }));
  EXPECT_EQ(fired[0].first, 1u);
  // Never before a full interval from the second SetTimer.
  EXPECT_GE(fired[0].second - restartedAt, kInterval - 5);
  EXPECT_TRUE(timers.IsRunning(1));

  timers.KillTimer(1);
  const std::size_t count = fired.size();
  timers.SetTimer(2, 50);
  PollUntil([&] { return fired.size() >= count + 3; });
  for (std::size_t i = count; i < fired.size(); ++i) EXPECT_EQ(fired[i].first, 2u);

  timers.KillAll();
  EXPECT_FALSE(timers.IsRunning(2));
  const std::size_t afterKill = fired.size();
  PollUntil([] { return false; }, 300);
  EXPECT_EQ(fired.size(), afterKill);
}

TEST(QtLineWatcher, UnreadBytesDoNotSpinTheLoopAndACloseInsideTheNotificationHolds) {
  // Qt's loop reports a readable descriptor for as long as it stays readable;
  // the channel's notifications must still come once per arrival.
  test::Pty pty;
  QtLineWatcher watcher;
  int posts = 0;
  std::function<void()> onPost;
  DirectSerialNotifySink sink([&](std::uintptr_t, std::intptr_t) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    ++posts;
    if (onPost) onPost();
  });
  TermiosChannel channel(watcher, sink,
                         [&pty](const Text&) -> std::optional<std::string> { return pty.Path(); });
  ASSERT_EQ(channel.Open(u"UPS", 0, 0, 0, 0), kErrorSuccess);

  pty.Send("unread");
  ASSERT_TRUE(PollUntil([&] { return posts == 1; }));
  PollUntil([] { return false; }, 300);
  EXPECT_EQ(posts, 1) << "bytes nobody read were notified again";

  // The settings window's Accept closes the port from inside a notification.
  onPost = [&] { channel.Close(); };
  pty.Send("more");
  ASSERT_TRUE(PollUntil([&] { return posts == 2; }));
  EXPECT_FALSE(watcher.IsWatching());
  onPost = nullptr;
  ASSERT_EQ(channel.Open(u"UPS", 0, 0, 0, 0), kErrorSuccess);
  ASSERT_TRUE(PollUntil([&] { return posts == 3; })) << "the reopened channel is not watched";
  std::string got;
  for (std::uint8_t byte = 0;;) {
    std::uint32_t count = 0;
    channel.Read(&byte, 1, count, kInfinite);
    if (count == 0) break;
    got += char(byte);
  }
  EXPECT_EQ(got, "unreadmore");
}

TEST(QtSerialNotifySink, NotificationsFromWorkersArriveOnTheUiThreadInOrder) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kPerThread = 2000;
  std::vector<std::uint32_t> next(kThreads, 0);
  int outOfOrder = 0;
  int offThread = 0;
  std::uint32_t delivered = 0;
  QtSerialNotifySink sink([&](std::uintptr_t wParam, std::intptr_t lParam) {
    if (QThread::currentThread() != qApp->thread()) ++offThread;
    const auto thread = std::size_t(lParam);
    if (wParam != next[thread]) ++outOfOrder;
    next[thread] = std::uint32_t(wParam) + 1;
    ++delivered;
  });

  // The UI thread handles no events while the workers post: posting must
  // not wait for it.
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&sink, t] {
      for (std::uint32_t i = 0; i < kPerThread; ++i) sink.PostSerialNotify(i, t);
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(delivered, 0u);

  ASSERT_TRUE(PollUntil([&] { return delivered == kThreads * kPerThread; }));
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(offThread, 0);
}

TEST(QtTrayShell, ActivationsMapToTheMouseMessagesOfEachHost) {
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    TrayHostKind host;
    std::uint32_t mouse;
  };
  const Case cases[] = {
      // XEmbed: right button opens our menu, double click opens the window.
      {QSystemTrayIcon::Context, TrayHostKind::kXEmbed, kWmRButtonUp},
      {QSystemTrayIcon::DoubleClick, TrayHostKind::kXEmbed, kWmLButtonDblClk},
      {QSystemTrayIcon::Trigger, TrayHostKind::kXEmbed, 0},
      {QSystemTrayIcon::MiddleClick, TrayHostKind::kXEmbed, 0},
      // StatusNotifierItem: the host shows the exported menu itself, and
      // reports a left click only as an activation.
      {QSystemTrayIcon::Context, TrayHostKind::kStatusNotifier, 0},
      {QSystemTrayIcon::Trigger, TrayHostKind::kStatusNotifier, kWmLButtonDblClk},
      {QSystemTrayIcon::DoubleClick, TrayHostKind::kStatusNotifier, kWmLButtonDblClk},
      {QSystemTrayIcon::MiddleClick, TrayHostKind::kStatusNotifier, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QtTrayShell::MouseMessageFor(c.reason, c.host), c.mouse)
        << "reason " << int(c.reason) << " host " << int(c.host);
}

std::vector<std::pair<std::uint32_t, QString>> Items(QMenu& menu) {
  std::vector<std::pair<std::uint32_t, QString>> items;
  for (QAction* action : menu.actions())
    items.emplace_back(QtPopupMenu::CommandOf(action), action->isSeparator() ? QString() : action->text());
  return items;
}

TEST(QtPopupMenu, ReadiedByTheTrayLogicThenResetToTheResource) {
  QMenu menu;
  QtPopupMenu popup(&menu, false);
  using Items_t = std::vector<std::pair<std::uint32_t, QString>>;
  const Items_t resource{{32775, "Info"}, {32771, "Einstellungen"}, {0, ""}, {1, "Beenden"}};
  EXPECT_EQ(Items(menu), resource);

  test::CallLog log;
  test::FakeTrayShell shell(log);
  CSystemTrayEx tray(shell);
  tray.SetDefaultCommand(32771, false);
  tray.SetMenuText(32771, u"Settings");
  tray.SetMenuText(32775, u"About");
  tray.SetMenuText(1, u"Close");
  tray.SetMenuText(4711, u"not in the menu");
  tray.ReadyMenu(popup);
  EXPECT_EQ(Items(menu), (Items_t{{32775, "About"}, {32771, "Settings"}, {0, ""}, {1, "Close"}}));
  ASSERT_NE(menu.defaultAction(), nullptr);
  EXPECT_EQ(QtPopupMenu::CommandOf(menu.defaultAction()), 32771u);
  EXPECT_TRUE(menu.defaultAction()->font().bold());

  popup.Reset();
  EXPECT_EQ(Items(menu), resource);
  EXPECT_EQ(menu.defaultAction(), nullptr);
  for (QAction* action : menu.actions()) EXPECT_FALSE(action->font().bold());

  // By position the separator counts, and cannot be the default.
  EXPECT_FALSE(popup.SetDefaultItem(2, true));
  EXPECT_TRUE(popup.SetDefaultItem(3, true));
  EXPECT_EQ(QtPopupMenu::CommandOf(menu.defaultAction()), 1u);
  EXPECT_FALSE(popup.SetDefaultItem(9, true));
  EXPECT_FALSE(popup.ModifyMenu(0, u"x"));
}

TEST(QtTrayShell, AddFailsWithoutATrayAndCommandsArriveQueued) {
  std::vector<std::uint32_t> commands;
  TrayHooks hooks;
  hooks.command = [&](std::uint32_t id) { commands.push_back(id); };
  QtTrayShell shell(hooks, TrayHostKind::kXEmbed);
  EXPECT_FALSE(shell.Add(133, u"Veltora"));
  EXPECT_EQ(shell.LoadPopupMenu(131), nullptr);
  EXPECT_NE(shell.LoadPopupMenu(130), nullptr);

  shell.PostCommand(32771);
  shell.PostCommand(1);
  EXPECT_TRUE(commands.empty());
  ASSERT_TRUE(PollUntil([&] { return commands.size() == 2; }));
  EXPECT_EQ(commands, (std::vector<std::uint32_t>{32771, 1}));
}

// The status display sets the tooltip with every telegram; only a change
// reaches the icon, and every change does. (The item on a StatusNotifierItem
// host is tried on a bus of its own.)
TEST(QtTrayShell, TooltipGoesToTheIconOnlyWhenItChanges) {
  QtTrayShell shell(TrayHooks{}, TrayHostKind::kXEmbed);
  QSystemTrayIcon& icon = *shell.Icon();
  ASSERT_TRUE(shell.ModifyTip(u"Empfange Daten"));
  EXPECT_EQ(icon.toolTip(), QStringLiteral("Empfange Daten"));

  // Stands for what the host shows; sending the same text again would
  // overwrite it.
  icon.setToolTip(QStringLiteral("shown"));
  shell.ModifyTip(u"Empfange Daten");
  EXPECT_EQ(icon.toolTip(), QStringLiteral("shown"));

  shell.ModifyTip(u"Keine Verbindung zur USV");
  EXPECT_EQ(icon.toolTip(), QStringLiteral("Keine Verbindung zur USV"));
  shell.ModifyTip(u"Empfange Daten");
  EXPECT_EQ(icon.toolTip(), QStringLiteral("Empfange Daten"));
}

// The first pixel of the picture the host is given, as 0xAARRGGBB.
std::optional<QRgb> ShownPixel(const QtTrayShell& shell) {
  if (shell.Icon() != nullptr) {
    const QIcon icon = shell.Icon()->icon();
    if (icon.isNull()) return std::nullopt;
    return icon.pixmap(16, 16).toImage().pixel(0, 0);
  }
  const ItemIcon* icon = shell.Item()->Icon();
  if (icon == nullptr || icon->empty()) return std::nullopt;
  const std::vector<std::uint8_t>& argb = icon->front().argb;
  return QRgb(argb[0]) << 24 | QRgb(argb[1]) << 16 | QRgb(argb[2]) << 8 | QRgb(argb[3]);
}

// A new picture goes to the host once the event at hand is handled, so that
// a shutdown request made in the same event leaves first; only the last of
// several goes.
TEST(QtTrayShell, NewPictureGoesWhenTheLoopWaitsAndOnlyTheLast) {
  std::vector<std::uint32_t> loaded;
  TrayHooks hooks;
  hooks.icon = [&](std::uint32_t id) {
    loaded.push_back(id);
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor::fromRgb(id));
    return QIcon(pixmap);
  };
  for (const TrayHostKind host : {TrayHostKind::kXEmbed, TrayHostKind::kStatusNotifier}) {
    SCOPED_TRACE(host == TrayHostKind::kXEmbed ? "XEmbed" : "StatusNotifierItem");
    loaded.clear();
    QtTrayShell shell(hooks, host);
    ASSERT_TRUE(shell.ModifyIcon(131));
    ASSERT_TRUE(shell.ModifyIcon(132));
    EXPECT_EQ(ShownPixel(shell), std::nullopt) << "the picture went before the event was handled";
    RunUntilTheLoopWaits();
    EXPECT_EQ(loaded, (std::vector<std::uint32_t>{132}));
    EXPECT_EQ(ShownPixel(shell), QColor::fromRgb(132).rgb());
  }
}

// The XEmbed window paints its picture again and again; the picture ready
// for that paints the pixels Qt's own icon paints, at any size and scale,
// the first time and every time after.
TEST(PaintReadyIcon, PaintsWhatTheSourcePaints) {
  QIcon source;
  for (const int size : {16, 22, 32}) {
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        image.setPixel(x, y, qRgba(size * 7, x * 11 % 256, y * 13 % 256, (x + y) * 9 % 256));
    source.addPixmap(QPixmap::fromImage(image));
  }
  const QIcon ready = PaintReadyIcon(source);
  const auto paint = [](const QIcon& icon, const QRect& rect, qreal dpr, QColor background) {
    QImage target(QSize(40, 40) * dpr, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(dpr);
    target.fill(background);
    QPainter painter(&target);
    icon.paint(&painter, rect);
    return target;
  };
  const struct {
    QRect rect;
    qreal dpr;
  } cases[] = {{{0, 0, 22, 22}, 1.0},  {{3, 5, 16, 16}, 1.0}, {{0, 0, 24, 24}, 1.0},
               {{0, 0, 30, 20}, 1.0},  {{0, 0, 11, 11}, 2.0}, {{1, 1, 22, 22}, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.width() << "x" << c.rect.height() << " at " << c.dpr);
    for (const QColor background : {QColor(Qt::transparent), QColor(40, 90, 160)}) {
      const QImage want = paint(source, c.rect, c.dpr, background);
      EXPECT_EQ(paint(ready, c.rect, c.dpr, background), want);
      EXPECT_EQ(paint(ready, c.rect, c.dpr, background), want) << "painted again";
    }
  }
  EXPECT_EQ(ready.availableSizes(), source.availableSizes());
  EXPECT_EQ(ready.pixmap(22, 22).toImage(), source.pixmap(22, 22).toImage());
}

// A StatusNotifierItem host reads every size up to 64 pixels as plain ARGB32
// in network byte order after each change: the item keeps each picture in
// that form, with the pixels Qt's own conversion of the picture gives.
TEST(QtTrayShell, ItemHostGetsEachSizeUpTo64AsPlainArgbOfTheSamePicture) {
  QIcon picture;
  for (const int size : {16, 32, 128}) {
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) image.setPixel(x, y, qRgba(200, x * 7 % 256, 40, y * 9 % 256));
    picture.addPixmap(QPixmap::fromImage(image));
  }
  TrayHooks hooks;
  hooks.icon = [&](std::uint32_t) { return picture; };
  QtTrayShell shell(hooks, TrayHostKind::kStatusNotifier);
  ASSERT_TRUE(shell.ModifyIcon(132));
  RunUntilTheLoopWaits();

  const ItemIcon* shown = shell.Item()->Icon();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->size(), 2u);
  for (const ItemPixmap& pixmap : *shown) {
    SCOPED_TRACE(pixmap.width);
    const QImage want = picture.pixmap(QSize(pixmap.width, pixmap.height), 1.0)
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(pixmap.argb.size(), std::size_t(want.width() * want.height() * 4));
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        const std::uint8_t* got = &pixmap.argb[std::size_t(y * want.width() + x) * 4];
        const QRgb pixel = want.pixel(x, y);
        ASSERT_EQ((std::vector<int>{got[0], got[1], got[2], got[3]}),
                  (std::vector<int>{qAlpha(pixel), qRed(pixel), qGreen(pixel), qBlue(pixel)}))
            << x << "," << y;
      }
  }
  EXPECT_EQ(shown->front().width, 16);
  EXPECT_EQ(shown->back().width, 32);
}

// The exported menu's copy: readied like any other, labels with the
// mnemonic as dbusmenu marks it.
TEST(DbusMenuItems, ReadiedLikeTheResourceMenuWithDbusMnemonics) {
  DbusMenuItems items;
  const std::vector<MenuEntry> resource{{32775, "Info"}, {32771, "Einstellungen"}, {0, ""},
                                        {1, "Beenden"}};
  EXPECT_EQ(items.Entries(), resource);
  EXPECT_FALSE(items.SetDefaultItem(2, true));
  EXPECT_TRUE(items.SetDefaultItem(3, true));
  EXPECT_EQ(items.DefaultPosition(), 3);
  EXPECT_TRUE(items.SetDefaultItem(32771, false));
  EXPECT_EQ(items.DefaultPosition(), 1);
  EXPECT_FALSE(items.ModifyMenu(0, u"x"));
  EXPECT_TRUE(items.ModifyMenu(32771, u"&Settings_and && more"));
  EXPECT_EQ(items.Entries()[1].label, "_Settings__and & more");
  EXPECT_EQ(DbusMenuLabel(u"Einstellungen \u00e4&"), "Einstellungen \xc3\xa4&");
}

// The modal run of the settings window, with the core's dialog on fakes.
class ModalRun : public ::testing::Test {
 protected:
  test::FakeWorld world;
  QDialog window;
  int destroyed = 0;
  std::vector<CVeltoraDlg*> mainWindows;
  QtAppPlatform platform{&window, AppPlatformHooks{
                                      nullptr,
                                      [this](CVeltoraDlg* dlg) { mainWindows.push_back(dlg); },
                                      [this] { ++destroyed; },
                                  }};
};

// No tray at start: the window is created and initialised all the same, so
// the port and the watchdog run.
TEST_F(ModalRun, WithoutATrayTheWindowRunsAndIsInitialised) {
  world.tray.addSucceeds = false;
  CVeltoraDlg dlg(world.Services());
  QTimer::singleShot(0, &window, [this] { window.done(1); });
  platform.DoModal(dlg);
  EXPECT_FALSE(platform.WindowRefused());
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(world.log.Only({"SerialOpen", "SetTimer(2"}).size(), 2u);
}

TEST_F(ModalRun, EndsOnEndDialogOrExitAlsoFromANestedLoop) {
  const std::vector<std::pair<const char*, std::function<void()>>> enders{
      {"finished", [this] { window.done(1); }},
      {"exit", [] { QCoreApplication::exit(0); }},
      // A menu or message box open over the window runs a loop of its own.
      {"nested", [this] {
         QEventLoop nested;
         QTimer::singleShot(0, &window, [this] { window.done(1); });
         nested.exec();
       }},
  };
  for (const auto& [name, end] : enders) {
    SCOPED_TRACE(name);
    destroyed = 0;
    world.log.Clear();
    CVeltoraDlg dlg(world.Services());
    QTimer::singleShot(0, &window, [&] {
      EXPECT_TRUE(platform.ModalRunning());
      end();
    });
    platform.DoModal(dlg);
    EXPECT_FALSE(platform.WindowRefused());
    EXPECT_FALSE(platform.ModalRunning());
    EXPECT_EQ(destroyed, 1);
    // OnInitDialog ran before the loop: the watchdog was started.
    EXPECT_EQ(world.log.Only({"SetTimer(2"}).size(), 1u);
  }
}

TEST(UtcSystemClock, GivesTodaysUtcDate) {
  const SystemTime now = UtcSystemClock().GetSystemTime();
  const QDateTime utc = QDateTime::currentDateTimeUtc();
  EXPECT_EQ(now.wYear, utc.date().year());
  EXPECT_EQ(now.wMonth, utc.date().month());
  EXPECT_EQ(now.wDayOfWeek, utc.date().dayOfWeek() % 7);
  EXPECT_LT(now.wMilliseconds, 1000);
}

}  // namespace
}  // namespace veltora

// Qt is not built with ThreadSanitizer: it cannot see the futex behind the
// lock of the posted-event queue, and would report the queue's own growth
// as a race between posting threads.
extern "C" const char* __tsan_default_suppressions() {
  return "race:QArrayData::reallocateUnaligned\n"
         "race:QCoreApplication::postEvent\n";
}

int main(int argc, char** argv) {
  // Offscreen, and no session bus: no tray of any kind, also when the tests
  // are listed outside ctest's environment.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  qunsetenv("VELTORA_STATE_LOG");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
