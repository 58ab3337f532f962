// Veltora's icons, the help image and the help cursor, by resource number.
// They come from the program's Qt resources (:/icons/<id>.png and friends);
// an image that is not there is drawn in code so the windows always show
// something recognisable.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <cstdint>

namespace veltora::qt {

QIcon VeltoraIcon(std::uint32_t resourceId);
// The image at its natural size (icons: 32 x 32; IDB_HELP: 15 x 14).
QPixmap VeltoraPixmap(std::uint32_t resourceId);
// IDC_HELP_CURSOR: an arrow with a question mark, hot spot at the arrow tip.
QCursor HelpCursor();

}  // namespace veltora::qt

// The same names at namespace level for callers that do not open veltora::qt.
using veltora::qt::HelpCursor;
using veltora::qt::VeltoraIcon;
using veltora::qt::VeltoraPixmap;
