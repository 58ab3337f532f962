/*
 * Wraps a QIcon in an engine that keeps two caches. One holds the pixmap drawn for each size,
 * device pixel ratio, mode and state. The other holds the actual size the source gives for each
 * requested size, mode and state. Both are searched linearly and filled from the source on a miss.
 * Every other query passes straight to the source icon.
 */
#include "tray/linux/paint_ready_icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <utility>
#include <vector>

namespace veltora {

namespace {

class PaintReadyEngine : public QIconEngine {
 public:
  explicit PaintReadyEngine(QIcon source) : m_source(std::move(source)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const QPaintDevice* device = painter->device();
    // Falls back to the application's ratio when the painter has no device. The ratio is part of
    // the key, so after a change of scale a new pixmap is made instead of one of the wrong
    // resolution being drawn.
    const qreal dpr = device != nullptr ? device->devicePixelRatio() : qApp->devicePixelRatio();
    for (const Drawn& drawn : m_drawn) {
      if (drawn.size == rect.size() && drawn.dpr == dpr && drawn.mode == mode &&
          drawn.state == state) {
        painter->drawPixmap(rect, drawn.pixmap);
        return;
      }
    }
    // The pixmap Qt's own icon draws into this rectangle.
    m_drawn.push_back({rect.size(), dpr, mode, state, m_source.pixmap(rect.size(), dpr, mode, state)});
    painter->drawPixmap(rect, m_drawn.back().pixmap);
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    for (const Fitted& fitted : m_fitted)
      if (fitted.asked == size && fitted.mode == mode && fitted.state == state) return fitted.actual;
    m_fitted.push_back({size, mode, state, m_source.actualSize(size, mode, state)});
    return m_fitted.back().actual;
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return m_source.pixmap(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    // The size here is in device pixels. For example, 44x44 at scale 2 asks the source for 22x22
    // at ratio 2.
    return m_source.pixmap(size / scale, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return m_source.availableSizes(mode, state);
  }
  bool isNull() override { return m_source.isNull(); }
  QString key() const override { return QStringLiteral("veltora-paint-ready"); }
  // The copy gets only the source icon, so its caches start empty.
  QIconEngine* clone() const override { return new PaintReadyEngine(m_source); }

 private:
  struct Drawn {
    QSize size;
    qreal dpr;
    QIcon::Mode mode;
    QIcon::State state;
    QPixmap pixmap;
  };
  struct Fitted {
    QSize asked;
    QIcon::Mode mode;
    QIcon::State state;
    QSize actual;
  };

  QIcon m_source;
  // A window paints at one size, or a few after a change of scale.
  std::vector<Drawn> m_drawn;
  std::vector<Fitted> m_fitted;
};

}  // namespace

QIcon PaintReadyIcon(const QIcon& source) {
  // A null icon is returned as it is, so it stays null and no engine is made for it.
  if (source.isNull()) return source;
  return QIcon(new PaintReadyEngine(source));
}

}  // namespace veltora
