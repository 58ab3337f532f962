// The Qt settings window, its tips and the About window, driven by the real
// dialog logic over the recording fakes. Input goes through the window system
// layer (as a user's would), so the pre-translation sees what it sees live.
#define QTEST_QPA_MOUSE_HANDLING
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/veltora_dlg.h"
#include "res/resource_ids.h"
#include "settings/reg_key_holder.h"
#include "tests/fakes/fakes.h"
#include "ui/linux/about_window.h"
#include "ui/linux/message_box.h"
#include "ui/linux/settings_window.h"
#include "ui/linux/tip_window.h"

using namespace veltora;
using namespace veltora::test;
using veltora::qt::AboutWindow;
using veltora::qt::SettingsWindow;

namespace {

QString Q(const Text& text) { return QString::fromStdU16String(text); }

// The notification area parks and brings back the real window.
class ParkingTray : public FakeTrayShell {
 public:
  using FakeTrayShell::FakeTrayShell;
  void HideToTray() override {
    FakeTrayShell::HideToTray();
    window->Park();
  }
  void ShowFromTray() override {
    FakeTrayShell::ShowFromTray();
    window->Unpark();
  }
  SettingsWindow* window = nullptr;
};

struct ShownBox {
  Text text;
  std::uint32_t type;
};

// The windows, the dialog on them and the fakes for everything else.
struct Rig {
  explicit Rig(const Text& storedPort = u"", std::uint32_t delay = 300, std::uint32_t stop = 1) {
    if (!storedPort.empty()) {
      registry.SetString(kSettingsKeyPath, kValueComPort, storedPort);
      registry.SetDword(kSettingsKeyPath, kValueShutdownTime, delay);
      registry.SetDword(kSettingsKeyPath, kValueShutdownStop, stop);
    }
    tray.window = &window;
    previousHook = qt::SetMessageBoxHook([this](const Text& text, std::uint32_t type) {
      boxes.push_back({text, type});
      return qt::kIdOk;
    });
    dlg = std::make_unique<CVeltoraDlg>(
        DialogServices{timers, clock, tray, serial, registry, named, shutdown, window, tips});
    window.Attach(dlg.get());
    dlg->OnCreate();
    dlg->OnInitDialog();
    log.Clear();
  }
  ~Rig() {
    window.Attach(nullptr);
    qt::SetMessageBoxHook(previousHook);
  }

  QWidget* C(int id) const { return window.Control(id); }
  QString TextOf(int id) const {
    if (auto* l = qobject_cast<QLabel*>(C(id))) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(C(id))) return b->text();
    return {};
  }
  // Opens the window as the tray's Settings command does and waits until it
  // is active, so keys reach its focused control.
  bool Open() {
    dlg->OnCommand(ID_TRAY_SETTINGS, 0);
    return QTest::qWaitForWindowActive(&window);
  }
  QPoint Du(int x, int y) const { return QPoint(window.Units().X(x), window.Units().Y(y)); }
  // A point of the window's own surface, clear of every control.
  QPoint Surface() const { return Du(172, 95); }
  bool Logged(const std::string& prefix) const {
    return std::any_of(log.Calls().begin(), log.Calls().end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
  }
  QListWidget* List() const { return qobject_cast<QListWidget*>(C(IDC_PORT_LIST)); }
  QTimeEdit* Picker() const { return qobject_cast<QTimeEdit*>(C(IDC_SHUTDOWN_TIME)); }

  CallLog log;
  FakeTimers timers{log};
  FakeClock clock;
  ParkingTray tray{log};
  FakeSerialChannel serial{log};
  FakeRegistry registry{log};
  FakeNamedObjects named{log};
  FakeShutdown shutdown{log};
  SettingsWindow window;
  QtTipControl tips{&window};
  std::unique_ptr<CVeltoraDlg> dlg;
  std::vector<ShownBox> boxes;
  qt::MessageBoxHook previousHook;
};

}  // namespace

class SettingsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The window and its controls sit where the template puts them, in pixels
  // from the dialog font's base units.
  void templateGeometry() {
    Rig rig;
    const QFontMetrics metrics(rig.window.font());
    const int bx = (metrics.horizontalAdvance(QStringLiteral(
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    const int by = metrics.height();
    auto px = [](int du, int base, int div) { return (du * base + div / 2) / div; };
    auto rect = [&](int x, int y, int cx, int cy) {
      return QRect(px(x, bx, 4), px(y, by, 8), px(cx, bx, 4), px(cy, by, 8));
    };
    QCOMPARE(rig.window.size(), QSize(px(183, bx, 4), px(134, by, 8)));
    QCOMPARE(rig.window.minimumSize(), rig.window.maximumSize());

    const struct {
      int id;
      QRect du;
    } cases[] = {
        {IDC_BUTTON_CANCEL, QRect(125, 113, 51, 14)}, {IDC_PORT_LIST, QRect(97, 9, 37, 11)},
        {IDC_LABEL_PORT, QRect(7, 8, 33, 12)},        {IDC_PORT_ERROR, QRect(7, 68, 169, 19)},
        {IDC_SHUTDOWN_TIME, QRect(97, 28, 37, 13)},   {IDC_SHUTDOWN_STOP, QRect(7, 51, 127, 10)},
        {IDC_HELP_STOP, QRect(141, 49, 17, 15)},      {IDC_FLAG_EN, QRect(33, 109, 21, 20)},
    };
    for (const auto& c : cases) {
      QVERIFY2(rig.C(c.id) != nullptr, qPrintable(QString::number(c.id)));
      QCOMPARE(rig.C(c.id)->geometry(), rect(c.du.x(), c.du.y(), c.du.width(), c.du.height()));
    }

    const Qt::WindowFlags flags = rig.window.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // After start-up: the German texts, the error line hidden, and parked.
    QCOMPARE(rig.window.windowTitle(), QStringLiteral("Veltora"));
    QCOMPARE(rig.TextOf(IDC_LABEL_PORT), QStringLiteral("Com Port"));
    QCOMPARE(rig.TextOf(IDC_BUTTON_ACCEPT), QStringLiteral("\u00dcbernehmen"));
    QVERIFY(rig.C(IDC_PORT_ERROR)->isHidden());
    QVERIFY(rig.window.IsParked());
    QVERIFY(!rig.window.isVisible());
    for (auto* button : rig.window.findChildren<QPushButton*>()) {
      QVERIFY(!button->autoDefault() && !button->isDefault());
    }
  }

  // Tab walks the controls with a tab stop in template order and wraps.
  void tabOrderIsTemplateOrder() {
    Rig rig;
    QVERIFY(rig.Open());
    rig.C(IDC_BUTTON_CANCEL)->setFocus();
    QWindow* handle = rig.window.windowHandle();
    const int expected[] = {IDC_PORT_LIST,   IDC_BUTTON_ACCEPT, IDC_SHUTDOWN_TIME,
                            IDC_SHUTDOWN_STOP, IDC_HELP_PORT,   IDC_HELP_TIME,
                            IDC_HELP_STOP,   IDC_BUTTON_CANCEL};
    for (const int id : expected) {
      QTest::keyClick(handle, Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      QVERIFY2(focus == rig.C(id), qPrintable(QStringLiteral("expected %1, focus on %2")
                                                  .arg(id)
                                                  .arg(focus ? focus->objectName() : "none")));
    }
  }

  // The list is a spinner: the top item is the choice; scrolling never
  // selects, and every port can be brought to the top.
  void portListIsASpinner() {
    Rig rig(u"COM7");
    // Set while the window has never been shown or laid out.
    QCOMPARE(rig.window.ListGetTopIndex(), 6);
    QVERIFY(rig.Open());
    QCOMPARE(rig.window.ListGetTopIndex(), 6);
    QVERIFY(rig.List()->selectedItems().isEmpty());

    rig.List()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(rig.window.ListGetTopIndex(), 7);

    auto wheel = [&](int delta) {
      QWheelEvent event(QPointF(5, 5), rig.List()->viewport()->mapToGlobal(QPointF(5, 5)),
                        QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(rig.List()->viewport(), &event);
    };
    wheel(-120);
    QCOMPARE(rig.window.ListGetTopIndex(), 8);
    wheel(240);
    QCOMPARE(rig.window.ListGetTopIndex(), 6);
    QVERIFY(rig.List()->selectedItems().isEmpty());

    for (const int index : {19, 0, 12}) {
      rig.window.ListSetTopIndex(index);
      QCOMPARE(rig.window.ListGetTopIndex(), index);
    }
    rig.window.ListSetTopIndex(20);  // not an item: the list stays
    rig.window.ListSetTopIndex(-1);
    QCOMPARE(rig.window.ListGetTopIndex(), 12);

    // The arrow keys move the selection and the choice with it; taking the
    // focus alone moves nothing.
    rig.List()->setFocus();
    QCOMPARE(rig.window.ListGetTopIndex(), 12);
    QTest::keyClick(rig.window.windowHandle(), Qt::Key_Down);
    QCOMPARE(rig.window.ListGetTopIndex(), 13);
    QCOMPARE(rig.List()->currentRow(), 13);
  }

  // A highlighted item scrolled out of view is not the choice: Accept opens
  // and stores the port at the top.
  void acceptUsesTheTopItem() {
    Rig rig(u"COM1");
    QVERIFY(rig.Open());
    rig.List()->setCurrentRow(2);  // COM3 highlighted
    rig.List()->verticalScrollBar()->setValue(4);
    QTest::mouseClick(rig.C(IDC_BUTTON_ACCEPT), Qt::LeftButton);
    QVERIFY(rig.Logged("SerialOpen(COM5,"));
    QCOMPARE(rig.dlg->m_nPortIndex, 4);
    QVERIFY(rig.window.IsParked());
    QVERIFY(rig.boxes.empty());
  }

  void pickerMapsMinutesAndSeconds() {
    Rig rig;
    const struct {
      std::uint16_t minute, second;
      bool shown;
    } cases[] = {{0, 0, true}, {5, 0, true}, {59, 59, true}, {60, 0, false}, {12, 60, false}};
    SystemTime before;
    QVERIFY(rig.window.PickerGetTime(before));
    for (const auto& c : cases) {
      SystemTime set = before;
      set.wMinute = c.minute;
      set.wSecond = c.second;
      rig.window.PickerSetTime(set);
      SystemTime read;
      QVERIFY(rig.window.PickerGetTime(read));
      const SystemTime expected = c.shown ? set : before;
      QVERIFY2(read == expected, qPrintable(QStringLiteral("%1:%2").arg(c.minute).arg(c.second)));
      if (c.shown) {
        before = set;
        QCOMPARE(rig.Picker()->text(),
                 QStringLiteral("%1:%2").arg(c.minute, 2, 10, QChar('0')).arg(c.second, 2, 10, QChar('0')));
      }
    }

    // Through the dialog: 300 s shows as 05:00; 59:59 entered is 3599 s.
    Rig stored(u"COM2", 300);
    QVERIFY(stored.Open());
    QCOMPARE(stored.Picker()->text(), QStringLiteral("05:00"));
    QCOMPARE(stored.Picker()->maximumTime(), QTime(0, 59, 59));
    stored.Picker()->setTime(QTime(0, 59, 59));
    QTest::mouseClick(stored.C(IDC_BUTTON_ACCEPT), Qt::LeftButton);
    QCOMPARE(stored.dlg->m_nShutdownTime, 3599u);
  }

  // Escape and Enter in any control leave the window open and press no
  // button; Space still presses the focused button.
  void escapeAndEnterNeverEndOrPress() {
    Rig rig(u"COM3");
    QVERIFY(rig.Open());
    QWindow* handle = rig.window.windowHandle();
    const int controls[] = {IDC_BUTTON_CANCEL, IDC_PORT_LIST,     IDC_BUTTON_ACCEPT,
                            IDC_SHUTDOWN_TIME, IDC_SHUTDOWN_STOP, IDC_HELP_TIME};
    for (const int id : controls) {
      rig.C(id)->setFocus();
      for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        rig.log.Clear();
        QTest::keyClick(handle, key);
        const QString what = QStringLiteral("control %1 key %2").arg(id).arg(int(key));
        QVERIFY2(rig.window.isVisible() && !rig.window.IsParked(), qPrintable(what));
        QVERIFY2(!rig.window.Ended(), qPrintable(what));
        QVERIFY2(!rig.Logged("HideToTray") && !rig.Logged("SerialClose"), qPrintable(what));
        QVERIFY2(rig.window.windowHandle() == handle, qPrintable(what));
      }
    }

    rig.C(IDC_BUTTON_CANCEL)->setFocus();
    QTest::keyClick(handle, Qt::Key_Space);
    QVERIFY(rig.Logged("HideToTray"));
    QVERIFY(rig.window.IsParked());
  }

  // Cancel and the close box park the window; nothing is read or saved, and
  // the next opening shows the values in force again.
  void cancelAndCloseBoxOnlyPark() {
    Rig rig(u"COM4", 90, 0);
    for (const bool closeBox : {false, true}) {
      QVERIFY(rig.Open());
      rig.window.ListSetTopIndex(9);
      rig.Picker()->setTime(QTime(0, 7, 7));
      qobject_cast<QCheckBox*>(rig.C(IDC_SHUTDOWN_STOP))->setChecked(true);
      rig.log.Clear();
      if (closeBox) {
        QVERIFY(!rig.window.close());  // refused: the window stays alive
      } else {
        QTest::mouseClick(rig.C(IDC_BUTTON_CANCEL), Qt::LeftButton);
      }
      QVERIFY(rig.window.IsParked());
      QVERIFY(!rig.window.isVisible());
      QVERIFY(!rig.window.Ended());
      QCOMPARE(rig.log.Calls(), std::vector<std::string>{"HideToTray"});
      QVERIFY(rig.Open());
      QCOMPARE(rig.window.ListGetTopIndex(), 3);
      QCOMPARE(rig.Picker()->text(), QStringLiteral("01:30"));
      QCOMPARE(rig.window.GetCheck(), 0);
      rig.window.Park();
    }
  }

  void acceptWithAPortThatFailsShowsTheErrorBox() {
    Rig rig(u"COM2");
    rig.serial.openFailures[u"*"] = kErrorAccessDenied;
    QVERIFY(rig.Open());
    QTest::mouseClick(rig.C(IDC_BUTTON_ACCEPT), Qt::LeftButton);
    QCOMPARE(rig.boxes.size(), std::size_t(1));
    QCOMPARE(Q(rig.boxes[0].text), QStringLiteral("Port konnte nicht ge\u00f6ffnet werden"));
    QCOMPARE(rig.boxes[0].type, kMbIconError);
    QVERIFY(rig.window.isVisible() && !rig.window.IsParked());
    QVERIFY(!rig.Logged("RegSetValue"));
  }

  // A click on a flag switches the window's texts; a double click is one
  // click; the hidden error line keeps its only text.
  void flagsSwitchTheLanguage() {
    Rig rig;
    QVERIFY(rig.Open());
    QTest::mouseClick(rig.C(IDC_FLAG_EN), Qt::LeftButton);
    QCOMPARE(rig.dlg->m_texts.m_nLanguage, LANG_ENGLISH);
    QCOMPARE(rig.TextOf(IDC_LABEL_TIME), QStringLiteral("Shutdown Time [mm:ss]"));
    // The label shows its whole text and stops short of the picker.
    QWidget* timeLabel = rig.C(IDC_LABEL_TIME);
    QVERIFY(timeLabel->width() > timeLabel->fontMetrics().horizontalAdvance(rig.TextOf(IDC_LABEL_TIME)));
    QVERIFY(timeLabel->geometry().right() < rig.C(IDC_SHUTDOWN_TIME)->x());
    QCOMPARE(rig.TextOf(IDC_SHUTDOWN_STOP), QStringLiteral("Shutdown interupteable"));
    QCOMPARE(rig.TextOf(IDC_BUTTON_ACCEPT), QStringLiteral("Accept"));
    QCOMPARE(rig.TextOf(IDC_BUTTON_CANCEL), QStringLiteral("Cancel"));
    QCOMPARE(rig.TextOf(IDC_PORT_ERROR), QStringLiteral("Com Port kann nicht ge\u00f6ffnet werden"));
    QCOMPARE(rig.C(IDC_FLAG_EN)->focusPolicy(), Qt::NoFocus);

    QSignalSpy clicks(rig.C(IDC_FLAG_DE), SIGNAL(clicked()));
    QTest::mouseDClick(rig.C(IDC_FLAG_DE), Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(rig.dlg->m_texts.m_nLanguage, LANG_GERMAN);
    QCOMPARE(rig.TextOf(IDC_BUTTON_CANCEL), QStringLiteral("Abbrechen"));
  }

  // Pointing alone shows no tip; a click turns the tips on and the tip shows
  // at the next move, in the language of the moment, wrapped to 200 pixels;
  // a key or a press hides it; crossing the surface turns the tips off.
  void helpTipsOnAndOff() {
    Rig rig;
    QVERIFY(rig.Open());
    QWindow* handle = rig.window.windowHandle();
    QWidget* portHelp = rig.C(IDC_HELP_PORT);
    const QPoint inside = portHelp->rect().center();

    QTest::mouseMove(&rig.window, rig.Surface());
    QTest::mouseMove(portHelp, inside);
    QCOMPARE(rig.tips.CurrentTool(), IDC_HELP_PORT);
    QCOMPARE(rig.tips.InitialDelay(), kTipsOffDelay);
    QCoreApplication::processEvents();
    QVERIFY(!rig.tips.IsTipShown());

    QTest::mouseClick(portHelp, Qt::LeftButton, {}, inside);
    QCOMPARE(rig.tips.InitialDelay(), 0u);
    QTest::mouseMove(portHelp, inside + QPoint(1, 0));
    QTRY_VERIFY(rig.tips.IsTipShown());
    QCOMPARE(rig.tips.ShownText(),
             QStringLiteral("Auswahl der seriellen Schnittstelle, an der die USV angeschlossen ist"));
    QVERIFY(rig.tips.Tip()->width() <= 200 + 8);
    QVERIFY(rig.tips.Tip()->height() > QFontMetrics(rig.tips.Tip()->font()).height());  // wrapped
    QVERIFY(rig.tips.Tip()->y() > portHelp->mapToGlobal(inside).y());                  // below

    QTest::keyClick(handle, Qt::Key_Shift);
    QVERIFY(!rig.tips.IsTipShown());
    QTest::mouseMove(portHelp, inside);
    QTRY_VERIFY(rig.tips.IsTipShown());
    QTest::mousePress(portHelp, Qt::RightButton, {}, inside);
    QVERIFY(!rig.tips.IsTipShown());
    QTest::mouseRelease(portHelp, Qt::RightButton, {}, inside);

    // Across the surface to the next button: off until that one is clicked.
    QTest::mouseMove(&rig.window, rig.Surface());
    QVERIFY(!rig.tips.IsTipShown());
    QWidget* stopHelp = rig.C(IDC_HELP_STOP);
    QTest::mouseMove(stopHelp, stopHelp->rect().center());
    QCOMPARE(rig.tips.InitialDelay(), kTipsOffDelay);
    QCoreApplication::processEvents();
    QVERIFY(!rig.tips.IsTipShown());

    // In English after a flag click; the click changes no setting.
    QTest::mouseClick(rig.C(IDC_FLAG_EN), Qt::LeftButton);
    QWidget* timeHelp = rig.C(IDC_HELP_TIME);
    QTest::mouseMove(&rig.window, rig.Surface());
    rig.log.Clear();
    QTest::mouseClick(timeHelp, Qt::LeftButton);
    QTest::mouseMove(timeHelp, timeHelp->rect().center() + QPoint(0, 1));
    QTRY_VERIFY(rig.tips.IsTipShown());
    QVERIFY(rig.tips.ShownText().contains(QStringLiteral("automatically.As soon")));
    QVERIFY(rig.tips.ShownText().startsWith(QStringLiteral("If the UPS changes into buffer mode")));
    QVERIFY(!rig.Logged("Serial") && !rig.Logged("HideToTray") && !rig.Logged("RegSet"));

    // Back onto the surface: the tip goes.
    QTest::mouseMove(&rig.window, rig.Surface());
    QVERIFY(!rig.tips.IsTipShown());
  }

  void helpButtonsLook() {
    Rig rig;
    auto* button = qobject_cast<qt::HelpButton*>(rig.C(IDC_HELP_TIME));
    QVERIFY(button != nullptr);
    QCOMPARE(button->Image().size(), QSize(15, 14));
    QCOMPARE(button->PressedOffset(), QPoint(0, 0));
    QVERIFY(button->IsFlat());
    QVERIFY(button->FocusMarkSize().isEmpty());
    QVERIFY(button->testAttribute(Qt::WA_SetCursor));
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
  }

  // The real box: icon by type, OK, and the program's name as its caption.
  void messageBoxes() {
    const auto hook = qt::SetMessageBoxHook({});
    const struct {
      std::uint32_t type;
      QMessageBox::Icon icon;
    } cases[] = {{kMbIconError, QMessageBox::Critical}, {kMbOk, QMessageBox::Warning}};
    for (const auto& c : cases) {
      QString title;
      QString text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
      });
      QCOMPARE(qt::ShowMessageBox(u"Veltora wurde bereits gestartet", c.type), qt::kIdOk);
      QCOMPARE(title, QStringLiteral("Veltora"));
      QCOMPARE(text, QStringLiteral("Veltora wurde bereits gestartet"));
      QCOMPARE(icon, c.icon);
    }
    qt::SetMessageBoxHook(hook);
  }

  // About: the title and version of the moment, the application icon in the
  // window and as the window's own icon, OK as default; Escape closes it.
  void aboutWindow() {
    Rig rig;
    rig.dlg->OnFlagEnglish();
    QString title;
    QString version;
    bool iconShown = false;
    bool windowIconIsVeltoras = false;
    bool okDefault = false;
    QRect okRect;
    QRect expectedOk;
    QTimer::singleShot(0, [&] {
      auto* about = qobject_cast<AboutWindow*>(QApplication::activeModalWidget());
      if (about == nullptr) return;
      title = about->windowTitle();
      version = qobject_cast<QLabel*>(about->Control(IDC_ABOUT_VERSION))->text();
      iconShown = !qobject_cast<QLabel*>(about->Control(IDC_ABOUT_ICON))->pixmap().isNull();
      const QImage windowIcon = about->windowIcon().pixmap(32, 32).toImage();
      windowIconIsVeltoras = !windowIcon.isNull() &&
                             windowIcon == rig.window.windowIcon().pixmap(32, 32).toImage();
      auto* ok = qobject_cast<QPushButton*>(about->Control(1));
      okDefault = ok->isDefault();
      okRect = ok->geometry();
      expectedOk = about->Units().Rect(113, 41, 50, 14);
      QTest::keyClick(about, Qt::Key_Escape);
    });
    rig.dlg->OnCommand(ID_TRAY_ABOUT, 0);
    QCOMPARE(title, QStringLiteral("Veltora Info"));
    QCOMPARE(version, QStringLiteral("Veltora, Version 1.0.2"));
    QVERIFY(iconShown);
    QVERIFY(windowIconIsVeltoras);
    QVERIFY(okDefault);
    QCOMPARE(okRect, expectedOk);
  }

  // The exit command is the only end of the dialog.
  void exitCommandEndsTheDialog() {
    Rig rig;
    QSignalSpy ended(&rig.window, &SettingsWindow::dialogEnded);
    QSignalSpy finished(&rig.window, &QDialog::finished);
    rig.dlg->OnCommand(ID_TRAY_EXIT, 0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QVERIFY(rig.window.Ended());
    QVERIFY(!rig.window.isVisible());
  }
};

QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
