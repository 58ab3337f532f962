// The About window's second line reads the same on both platforms: the line
// of the Windows resource script's About template and the Qt window's.
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

#include "ui/linux/about_window.h"

namespace {

QString ReadSource(const QString& relative) {
  QFile file(QStringLiteral(VELTORA_SOURCE_DIR "/") + relative);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The text of the About template's control -1 in res/veltora.rc, a literal or
// a name #defined in one of the headers the script includes.
QString ResourceScriptLine() {
  const QString script = ReadSource(QStringLiteral("res/veltora.rc"));
  const qsizetype about = script.indexOf(QStringLiteral("IDD_ABOUTBOX DIALOGEX"));
  if (about < 0) return {};
  const QRegularExpression control(QStringLiteral("CONTROL\\s+(\"[^\"]*\"|\\w+)\\s*,\\s*-1\\s*,"));
  const auto match = control.match(script, about);
  if (!match.hasMatch()) return {};
  QString token = match.captured(1);
  if (!token.startsWith(u'"')) {
    const QRegularExpression include(QStringLiteral("#include\\s+\"([^\"]+)\""));
    for (auto it = include.globalMatch(script); it.hasNext();) {
      const QString header = ReadSource(QStringLiteral("res/") + it.next().captured(1));
      const auto define = QRegularExpression(
          QStringLiteral("#define\\s+%1\\s+(\"[^\"]*\")").arg(token)).match(header);
      if (define.hasMatch()) {
        token = define.captured(1);
        break;
      }
    }
  }
  return token.startsWith(u'"') ? token.mid(1, token.size() - 2) : QString();
}

}  // namespace

class AboutTextTest : public QObject {
  Q_OBJECT
 private slots:
  void secondLineIsTheSameOnBothPlatforms() {
    const QString windows = ResourceScriptLine();
    QCOMPARE(windows, QStringLiteral("USV-\u00dcberwachung"));

    veltora::qt::AboutWindow window;
    const QRect line = window.Units().Rect(42, 26, 114, 8);
    QString qt;
    for (auto* label : window.findChildren<QLabel*>()) {
      if (label->geometry() == line) qt = label->text();
    }
    QCOMPARE(qt, windows);
  }
};

QTEST_MAIN(AboutTextTest)
#include "about_text_test.moc"
