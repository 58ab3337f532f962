#include "tray/linux/xembed_icon_painter.h"

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEvent>
#include <QRect>
#include <QRegion>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace veltora {

namespace {

// The only connection that may draw into Qt's windows; used on the UI thread
// only, as Qt does.
xcb_connection_t* QtConnection() {
  if (qGuiApp == nullptr) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> Own(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// Pixels of this depth travel as 32 bits each, rows packed.
bool PixmapFormatFits(const xcb_setup_t* setup, std::uint8_t depth) {
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem != 0; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
  return false;
}

const xcb_screen_t* ScreenOf(const xcb_setup_t* setup, xcb_window_t root) {
  for (auto it = xcb_setup_roots_iterator(setup); it.rem != 0; xcb_screen_next(&it))
    if (it.data->root == root) return it.data;
  return nullptr;
}

// The visual holds 8-bit red, green and blue where Qt's 32-bit images keep them.
bool VisualFits(const xcb_screen_t* screen, xcb_visualid_t visual) {
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem != 0;
       xcb_depth_next(&depth)) {
    for (auto it = xcb_depth_visuals_iterator(depth.data); it.rem != 0; xcb_visualtype_next(&it)) {
      if (it.data->visual_id != visual) continue;
      return it.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && it.data->red_mask == 0xff0000 &&
             it.data->green_mask == 0xff00 && it.data->blue_mask == 0xff;
    }
  }
  return false;
}

bool ScreenHasDepth(const xcb_screen_t* screen, std::uint8_t wanted) {
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem != 0;
       xcb_depth_next(&depth))
    if (depth.data->depth == wanted) return true;
  return false;
}

bool IsStandardArgb(const xcb_render_pictforminfo_t& format) {
  const xcb_render_directformat_t& d = format.direct;
  return format.type == XCB_RENDER_PICT_TYPE_DIRECT && format.depth == 32 &&
         d.alpha_shift == 24 && d.alpha_mask == 0xff && d.red_shift == 16 && d.red_mask == 0xff &&
         d.green_shift == 8 && d.green_mask == 0xff && d.blue_shift == 0 && d.blue_mask == 0xff;
}

// XRender's standard ARGB format and the window visual's format; 0 where
// the server has none.
void FindRenderFormats(xcb_connection_t* connection, xcb_visualid_t visual,
                       xcb_render_pictformat_t* argb, xcb_render_pictformat_t* window) {
  *argb = 0;
  *window = 0;
  const auto reply = Own(xcb_render_query_pict_formats_reply(
      connection, xcb_render_query_pict_formats(connection), nullptr));
  if (!reply) return;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(reply.get()); it.rem != 0;
       xcb_render_pictforminfo_next(&it))
    if (IsStandardArgb(*it.data)) *argb = it.data->id;
  for (auto screen = xcb_render_query_pict_formats_screens_iterator(reply.get()); screen.rem != 0;
       xcb_render_pictscreen_next(&screen))
    for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem != 0;
         xcb_render_pictdepth_next(&depth))
      for (auto it = xcb_render_pictdepth_visuals_iterator(depth.data); it.rem != 0;
           xcb_render_pictvisual_next(&it))
        if (it.data->visual == visual) *window = it.data->format;
}

}  // namespace

XEmbedIconPainter::XEmbedIconPainter() = default;

XEmbedIconPainter::~XEmbedIconPainter() { Detach(); }

// Qt keeps the icon's widget when the tray host goes and gives it a new X
// window when a host comes back, so the X window counts as well.
bool XEmbedIconPainter::Attach(QWidget* window) {
  const auto xid = std::uint32_t(window->internalWinId());
  if (xid == 0) return false;
  if (m_window.isNull() || m_window.data() != window || m_xid != xid) {
    Detach();
    m_window = window;
    m_xid = xid;
    if (!SetUp(QtConnection())) {
      Detach();
      // Remembered, so the set-up is not tried again for this window.
      m_window = window;
      m_xid = xid;
    }
  }
  return m_mode != Mode::kNone;
}

bool XEmbedIconPainter::SetUp(xcb_connection_t* connection) {
  QWidget* window = m_window.data();
  QWindow* handle = window != nullptr ? window->windowHandle() : nullptr;
  if (connection == nullptr || handle == nullptr || window->devicePixelRatioF() != 1.0)
    return false;
  m_size = window->size();
  if (m_size.isEmpty() || BackingImageToKeep() == nullptr) return false;
  // The pixels of a picture go to the server in one request.
  if (std::uint64_t(m_size.width()) * std::uint64_t(m_size.height()) * 4 + 64 >
      std::uint64_t(xcb_get_maximum_request_length(connection)) * 4)
    return false;

  const xcb_setup_t* setup = xcb_get_setup(connection);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  const auto geometry =
      Own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, m_xid), nullptr));
  const auto attributes = Own(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, m_xid), nullptr));
  if (!geometry || !attributes) return false;
  const xcb_screen_t* screen = ScreenOf(setup, geometry->root);
  if (screen == nullptr || !VisualFits(screen, attributes->visual) ||
      !PixmapFormatFits(setup, geometry->depth) || !ScreenHasDepth(screen, 32) ||
      !PixmapFormatFits(setup, 32))
    return false;

  Mode mode = Mode::kNone;
  if (geometry->depth == 32) {
    // Qt's image goes to the window as it is.
    mode = Mode::kCopy;
  } else if (geometry->depth == 24) {
    // Qt composites its image over the background the tray gives the
    // window; so do we.
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(connection, &xcb_render_id);
    if (render == nullptr || render->present == 0) return false;
    xcb_render_pictformat_t windowFormat = 0;
    FindRenderFormats(connection, attributes->visual, &m_argbFormat, &windowFormat);
    if (m_argbFormat == 0 || windowFormat == 0) return false;
    m_windowPicture = xcb_generate_id(connection);
    xcb_render_create_picture(connection, m_windowPicture, m_xid, windowFormat, 0, nullptr);
    mode = Mode::kComposite;
  } else {
    return false;
  }

  if (mode == Mode::kCopy) {
    m_windowGc = xcb_generate_id(connection);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(connection, m_windowGc, m_xid, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }
  m_mode = mode;
  m_filtered = handle;
  handle->installEventFilter(this);
  window->installEventFilter(this);  // its paints
  return true;
}

void XEmbedIconPainter::Detach() {
  if (m_filtered) m_filtered->removeEventFilter(this);
  if (m_window) m_window->removeEventFilter(this);
  m_filtered = nullptr;
  if (xcb_connection_t* connection = QtConnection(); connection != nullptr) {
    for (auto& [picture, kept] : m_kept) FreeKept(connection, kept);
    if (m_pixmapGc != 0) xcb_free_gc(connection, m_pixmapGc);
    if (m_windowGc != 0) xcb_free_gc(connection, m_windowGc);
    // The window may be gone, and its picture with it: an error here is
    // dropped rather than reported.
    if (m_windowPicture != 0)
      xcb_discard_reply(connection,
                        xcb_render_free_picture_checked(connection, m_windowPicture).sequence);
    xcb_flush(connection);
  }
  m_kept.clear();
  m_window = nullptr;
  m_mode = Mode::kNone;
  m_xid = 0;
  m_size = QSize();
  m_windowGc = 0;
  m_pixmapGc = 0;
  m_windowPicture = 0;
  m_argbFormat = 0;
  m_shown = 0;
  m_stored = 0;
}

void XEmbedIconPainter::FreeKept(xcb_connection_t* connection, Kept& kept) {
  if (kept.source != 0) xcb_render_free_picture(connection, kept.source);
  if (kept.pixmap != 0) xcb_free_pixmap(connection, kept.pixmap);
  kept = Kept();
}

QImage* XEmbedIconPainter::BackingImage() const {
  QBackingStore* store = m_window ? m_window->backingStore() : nullptr;
  QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  return static_cast<QImage*>(device);
}

const QImage* XEmbedIconPainter::BackingImageToKeep() const {
  const QImage* image = BackingImage();
  if (image == nullptr || image->format() != QImage::Format_ARGB32_Premultiplied ||
      image->width() < m_size.width() || image->height() < m_size.height())
    return nullptr;
  return image;
}

bool XEmbedIconPainter::WindowStillFits() const {
  return m_window->size() == m_size && m_window->devicePixelRatioF() == 1.0;
}

bool XEmbedIconPainter::Show(QWidget* window, qint64 picture) {
  if (!Attach(window)) return false;
  if (!WindowStillFits()) {
    Detach();
    return false;
  }
  const auto it = m_kept.find(picture);
  if (it == m_kept.end()) return false;
  xcb_connection_t* connection = QtConnection();
  const auto width = std::uint16_t(m_size.width());
  const auto height = std::uint16_t(m_size.height());
  if (m_mode == Mode::kCopy) {
    xcb_copy_area(connection, it->second.pixmap, m_xid, m_windowGc, 0, 0, 0, 0, width, height);
  } else {
    xcb_clear_area(connection, 0, m_xid, 0, 0, width, height);
    xcb_render_composite(connection, XCB_RENDER_PICT_OP_OVER, it->second.source, XCB_NONE,
                         m_windowPicture, 0, 0, 0, 0, 0, 0, width, height);
  }
  xcb_flush(connection);
  m_shown = picture;
  return true;
}

void XEmbedIconPainter::PaintAndKeep(QWidget* window, qint64 picture) {
  m_shown = 0;
  m_stored = 0;
  m_painted = false;
  // Attached first: its paint is watched from there on.
  const bool attached = Attach(window);
  if (attached && !WindowStillFits()) Detach();
  window->repaint();
  if (!attached || m_mode == Mode::kNone) return;
  // Qt paints a window that cannot be painted now later, when it can; that
  // picture is Qt's own.
  if (m_painted) Keep(picture);
}

void XEmbedIconPainter::Keep(qint64 picture) {
  const QImage* image = BackingImageToKeep();
  if (image == nullptr) return;
  xcb_connection_t* connection = QtConnection();
  Kept& kept = m_kept[picture];
  FreeKept(connection, kept);
  kept.pixels = image->copy(QRect(QPoint(), m_size));
  if (kept.pixels.bytesPerLine() != qsizetype(m_size.width()) * 4) {
    m_kept.erase(picture);
    return;
  }
  const auto width = std::uint16_t(m_size.width());
  const auto height = std::uint16_t(m_size.height());
  kept.pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, 32, kept.pixmap, m_xid, width, height);
  if (m_pixmapGc == 0) {
    m_pixmapGc = xcb_generate_id(connection);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(connection, m_pixmapGc, kept.pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }
  xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, kept.pixmap, m_pixmapGc, width, height, 0,
                0, 0, 32, std::uint32_t(kept.pixels.sizeInBytes()), kept.pixels.constBits());
  if (m_mode == Mode::kComposite) {
    kept.source = xcb_generate_id(connection);
    xcb_render_create_picture(connection, kept.source, kept.pixmap, m_argbFormat, 0, nullptr);
  }
  xcb_flush(connection);
  m_shown = picture;
  m_stored = picture;
}

void XEmbedIconPainter::Forget() {
  m_shown = 0;
  m_stored = 0;
}

bool XEmbedIconPainter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == m_filtered && m_shown != m_stored)
    SyncBackingStore();
  if (event->type() == QEvent::Paint && watched == m_window.data())
    m_painted = static_cast<QPaintEvent*>(event)->rect().contains(QRect(QPoint(), m_size));
  return QObject::eventFilter(watched, event);
}

// Runs just before Qt answers an Expose with a flush of its backing store:
// the image gets the shown picture, and painting it through the backing
// store tells the store that its copy on the server is out of date.
void XEmbedIconPainter::SyncBackingStore() {
  const auto it = m_kept.find(m_shown);
  QBackingStore* store = m_window ? m_window->backingStore() : nullptr;
  if (it == m_kept.end() || store == nullptr) return;
  const QImage& pixels = it->second.pixels;
  store->beginPaint(QRegion(QRect(QPoint(), m_size)));
  QImage* image = BackingImage();
  if (image != nullptr && image->format() == pixels.format() &&
      image->width() >= pixels.width() && image->height() >= pixels.height()) {
    // Written in place: an image that had to be copied first would not be
    // the store's own.
    const uchar* before = image->constBits();
    uchar* bits = image->bits();
    if (bits == before) {
      const auto rowBytes = std::size_t(pixels.bytesPerLine());
      for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(bits + qsizetype(y) * image->bytesPerLine(), pixels.constScanLine(y), rowBytes);
      m_stored = m_shown;
    }
  }
  store->endPaint();
  // Where the picture could not be written, Qt paints the window anew.
  if (m_stored != m_shown) {
    m_shown = 0;
    m_stored = 0;
    m_window->update();
  }
}

}  // namespace veltora
