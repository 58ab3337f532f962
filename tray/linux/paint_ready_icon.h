// A tray picture for a window that paints it again and again at one size.
//
// Qt's icon finds the best of its sizes, builds a cache key string and looks
// it up in the pixmap cache at every paint. The XEmbed icon window paints
// the picture twice a telegram, at the same size each time: this icon keeps
// the pixmap the source icon gives for each size it is painted at, and
// draws it the way Qt's icon does, so the pixels are the same.
#pragma once

#include <QIcon>

namespace veltora {

QIcon PaintReadyIcon(const QIcon& source);

}  // namespace veltora
