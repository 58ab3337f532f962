// Changes of the picture in Qt's XEmbed icon window, sent as ready pixels.
//
// Qt repaints the icon window for every change: its paint machinery, a
// painter on the backing store, the icon drawn, the image sent to the X
// server. A status icon switches between a handful of pictures. Qt paints
// each picture the first time a window shows it; the pixels it composed are
// then kept in a pixmap on the X server, and a later change to that picture
// only asks the server to put them in the window: a copy on a 32-bit tray
// visual, or on a 24-bit one the same XRender composite over the tray's
// background that Qt's own flush makes.
//
// Qt answers an Expose by flushing its backing store without painting, so
// after such a change the backing store is brought to the shown picture
// just before Qt handles the next Expose of the window.
//
// Anything but the common case (32 bits per pixel, least significant byte
// first, 8-bit red, green and blue, a device pixel ratio of 1, XRender for a
// 24-bit window) is left to Qt's repaint, as is any window whose set-up
// fails.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <map>

struct xcb_connection_t;

namespace veltora {

class XEmbedIconPainter : public QObject {
  Q_OBJECT

 public:
  XEmbedIconPainter();
  ~XEmbedIconPainter() override;
  XEmbedIconPainter(const XEmbedIconPainter&) = delete;
  XEmbedIconPainter& operator=(const XEmbedIconPainter&) = delete;

  // Puts a picture kept for this window into it; false when there is none
  // (or the window cannot take one), and then Qt is to paint it. Qt's icon
  // must already hold the picture.
  bool Show(QWidget* window, qint64 picture);
  // Has Qt paint window at once and keeps what it painted as picture.
  void PaintAndKeep(QWidget* window, qint64 picture);
  // The picture was changed some other way: Qt paints it.
  void Forget();

 private:
  struct Kept {
    std::uint32_t pixmap = 0;
    std::uint32_t source = 0;  // its XRender picture, when composited
    QImage pixels;             // as Qt's backing store holds them
  };
  enum class Mode { kNone, kCopy, kComposite };

  bool eventFilter(QObject* watched, QEvent* event) override;
  // Settles how window takes pictures; kNone when it cannot.
  bool Attach(QWidget* window);
  void Detach();
  bool SetUp(xcb_connection_t* connection);
  QImage* BackingImage() const;
  // Qt's backing store image when it holds the window's pixels as kept.
  const QImage* BackingImageToKeep() const;
  bool WindowStillFits() const;
  // Brings Qt's backing store to the shown picture.
  void SyncBackingStore();
  void FreeKept(xcb_connection_t* connection, Kept& kept);
  void Keep(qint64 picture);

  QPointer<QWidget> m_window;
  QPointer<QObject> m_filtered;  // the window's QWindow, watched for Expose
  Mode m_mode = Mode::kNone;
  std::uint32_t m_xid = 0;
  QSize m_size;
  std::uint32_t m_windowGc = 0;
  std::uint32_t m_pixmapGc = 0;       // for pixmaps of the kept pictures' depth
  std::uint32_t m_windowPicture = 0;  // XRender picture of the window
  std::uint32_t m_argbFormat = 0;     // XRender's standard 32-bit ARGB
  std::map<qint64, Kept> m_kept;
  // The picture the window shows, and the one Qt's backing store holds;
  // 0 while Qt's own paint is the one that counts.
  qint64 m_shown = 0;
  qint64 m_stored = 0;
  bool m_painted = false;  // Qt painted all of the window since this was cleared
};

}  // namespace veltora
