#pragma once

// The picture view's exchange with the system clipboard.

#include <QImage>
#include <QMimeData>
#include <QString>

#include <memory>
#include <optional>

#include "picture/Bitmap.h"
#include "picture/Picture.h"

namespace controls {

// The clipboard format in which a bitmap travels between windows of ours: the bitmap writer's
// exact bytes, so that a palette, the bit depth and the header kind survive the copy.
inline const QString kBitmapMimeType = QStringLiteral("application/x-vimbrola-bmp");

// What Copy puts on the clipboard for `picture`: a bitmap as an image, which Qt offers to other
// programs as PNG, BMP and the rest, beside the writer's bytes in kBitmapMimeType; an icon as the
// image Qt reads from it beside its ICO bytes; a metafile as its own bytes. Nothing when there is
// nothing to offer: an empty bitmap has no pixels to show another program.
std::unique_ptr<QMimeData> clipboardDataOf(const picture::Picture& picture);

// The bitmap that Paste takes from `data`: kBitmapMimeType through the bitmap decoder when it is
// offered, else another program's BMP (image/bmp) through the same decoder, its depth and palette
// kept, else the first image format that Qt can read, else an image of this process; nothing when
// no image is offered. An image read by Qt goes through imaging::readBitmap, the conversion that
// loading a file shares.
std::optional<picture::Bitmap> bitmapFromClipboardData(const QMimeData& data);

// The bitmap's pixels as the view draws them: opaque, in the bitmap's own colours.
QImage imageOfBitmap(const picture::Bitmap& bitmap);

}  // namespace controls
