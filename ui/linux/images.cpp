#include "ui/linux/images.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <map>

#include "res/resource_ids.h"

namespace veltora::qt {
namespace {

// The resource file may put an image under more than one name; the first
// that exists wins.
QString FindResource(std::uint32_t id) {
  const QString n = QString::number(id);
  const QStringList candidates{
      QStringLiteral(":/icons/%1.png").arg(n),   QStringLiteral(":/images/%1.png").arg(n),
      QStringLiteral(":/bitmaps/%1.png").arg(n), QStringLiteral(":/cursors/%1.png").arg(n),
      QStringLiteral(":/%1.png").arg(n),
  };
  for (const QString& path : candidates) {
    if (QFile::exists(path)) return path;
  }
  return {};
}

QColor StateColour(std::uint32_t id) {
  switch (id) {
    case IDI_STATE_OK: return QColor(0x2e, 0x9d, 0x3a);
    case IDI_STATE_OK_PULSE: return QColor(0x5c, 0xe0, 0x6a);
    case IDI_STATE_NO_LINK: return QColor(0x80, 0x80, 0x80);
    case IDI_STATE_BATTERY: return QColor(0xd9, 0x6a, 0x1c);
    case IDI_STATE_BATTERY_PULSE: return QColor(0xff, 0xa0, 0x40);
    default: return QColor(0x1f, 0x5f, 0xbf);
  }
}

QPixmap DrawFlag(std::uint32_t id, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  const int top = size / 6;
  const int height = size - 2 * top;
  if (id == IDI_FLAG_DE) {
    const QColor bands[] = {Qt::black, QColor(0xdd, 0x00, 0x00), QColor(0xff, 0xce, 0x00)};
    for (int i = 0; i < 3; ++i) {
      p.fillRect(0, top + i * height / 3, size, height / 3 + (i == 2 ? height % 3 : 0), bands[i]);
    }
  } else {
    const QRect r(0, top, size, height);
    p.fillRect(r, QColor(0x01, 0x21, 0x69));
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(r);
    p.setPen(QPen(Qt::white, height / 4.0));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topRight());
    p.setPen(QPen(QColor(0xc8, 0x10, 0x2e), height / 10.0));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topRight());
    p.fillRect(QRectF(0, top + height * 0.36, size, height * 0.28), Qt::white);
    p.fillRect(QRectF(size * 0.40, top, size * 0.20, height), Qt::white);
    p.fillRect(QRectF(0, top + height * 0.42, size, height * 0.16), QColor(0xc8, 0x10, 0x2e));
    p.fillRect(QRectF(size * 0.44, top, size * 0.12, height), QColor(0xc8, 0x10, 0x2e));
  }
  return pixmap;
}

QPixmap DrawIcon(std::uint32_t id, int size) {
  if (id == IDI_FLAG_DE || id == IDI_FLAG_EN) return DrawFlag(id, size);
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(size * 0.08, size * 0.08, size * 0.84, size * 0.84);
  p.setPen(QPen(Qt::black, size / 16.0));
  p.setBrush(StateColour(id));
  p.drawEllipse(r);
  if (id == IDI_STATE_NO_LINK) {
    p.setPen(QPen(QColor(0xd0, 0x10, 0x10), size / 8.0));
    p.drawLine(r.topLeft() + QPointF(r.width() * 0.25, r.height() * 0.25),
               r.bottomRight() - QPointF(r.width() * 0.25, r.height() * 0.25));
    p.drawLine(r.topRight() + QPointF(-r.width() * 0.25, r.height() * 0.25),
               r.bottomLeft() + QPointF(r.width() * 0.25, -r.height() * 0.25));
  } else if (id == IDI_MAIN) {
    // A lightning bolt: power.
    QPainterPath bolt;
    bolt.moveTo(size * 0.55, size * 0.18);
    bolt.lineTo(size * 0.32, size * 0.55);
    bolt.lineTo(size * 0.50, size * 0.55);
    bolt.lineTo(size * 0.42, size * 0.84);
    bolt.lineTo(size * 0.70, size * 0.44);
    bolt.lineTo(size * 0.52, size * 0.44);
    bolt.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xd8, 0x30));
    p.drawPath(bolt);
  }
  return pixmap;
}

// IDB_HELP: a white disc with a blue lower-case i, on black, 15 x 14.
QPixmap DrawHelpImage() {
  QPixmap pixmap(15, 14);
  pixmap.fill(Qt::black);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(0.5, 0.0, 14.0, 14.0));
  p.setBrush(QColor(0x00, 0x30, 0xc0));
  p.drawRect(QRectF(6.5, 6.0, 2.0, 5.0));
  p.drawEllipse(QRectF(6.5, 2.5, 2.0, 2.0));
  return pixmap;
}

QIcon LoadIcon(std::uint32_t resourceId) {
  const QString path = FindResource(resourceId);
  if (!path.isEmpty()) {
    QIcon icon;
    // Hand-drawn sizes sit in a folder named after the icon: icons/<id>/<size>.png.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
      const QString sized = QStringLiteral(":/icons/%1/%2.png").arg(resourceId).arg(size);
      if (QFile::exists(sized)) icon.addFile(sized, QSize(size, size));
    }
    if (icon.isNull()) icon.addFile(path);
    return icon;
  }
  QIcon icon;
  for (const int size : {16, 32, 48}) icon.addPixmap(DrawIcon(resourceId, size));
  return icon;
}

}  // namespace

// The tray shows a new picture several times a second for months. Each icon
// is loaded once and shared from then on: a QIcon loaded anew decodes its
// files again and has Qt cache every size it is drawn at under a new key, a
// churn that left the heap growing by about 1 KiB a change.
QIcon VeltoraIcon(std::uint32_t resourceId) {
  // UI thread only. Never destroyed: pixmaps must not outlive the
  // application object, and the process ends right after it.
  static auto* const loaded = new std::map<std::uint32_t, QIcon>;
  auto it = loaded->find(resourceId);
  if (it == loaded->end()) it = loaded->emplace(resourceId, LoadIcon(resourceId)).first;
  return it->second;
}

QPixmap VeltoraPixmap(std::uint32_t resourceId) {
  if (resourceId == IDB_HELP || resourceId == IDC_HELP_CURSOR) {
    const QString path = FindResource(resourceId);
    if (!path.isEmpty()) return QPixmap(path);
    if (resourceId == IDB_HELP) return DrawHelpImage();
    return {};
  }
  return VeltoraIcon(resourceId).pixmap(32, 32);
}

QCursor HelpCursor() {
  const QPixmap pixmap = VeltoraPixmap(IDC_HELP_CURSOR);
  if (pixmap.isNull()) return QCursor(Qt::WhatsThisCursor);
  return QCursor(pixmap, 0, 0);
}

}  // namespace veltora::qt
