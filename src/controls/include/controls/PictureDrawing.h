#pragma once

// Drawing the picture kinds that are no bitmap: icons through Qt's ICO reader, metafiles as a plain
// placeholder (no Debian library draws them safely from untrusted bytes).

#include <QColor>
#include <QImage>
#include <QRect>

#include "picture/Picture.h"

class QPainter;

namespace controls {

// The largest image of an icon picture, as Qt's ICO reader decodes it; a null image when it cannot.
QImage iconImage(const picture::Picture& icon);

// Draws an icon or metafile centred and unscaled in `client` on `background`, and returns the
// rectangle drawn.
// `cache` keeps the decoded icon between repaints; it must be reset whenever the picture changes.
QRect drawIconOrMetafile(QPainter& painter, const QRect& client, const QColor& background,
                         const picture::Picture& picture, QImage& cache);

}  // namespace controls
