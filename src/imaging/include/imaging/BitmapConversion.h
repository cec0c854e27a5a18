#pragma once

// Images that Qt reads, as the catalogue's bitmaps.

#include <QImage>
#include <QImageReader>

#include <optional>

#include "picture/Bitmap.h"

namespace imaging {

// The one conversion of an image that Qt reads into a bitmap that keeps it exactly: 24 bits, or 32
// (blue, green, red, alpha) when the image has an alpha channel. An orientation that the image
// carries (EXIF) is applied. The size is checked against the pixel-store limit before the image is
// decoded (a larger one fails with the library's "Bitmap image is too large" error); an image that
// Qt reads as 32-bit pixels is read straight into the bitmap's own memory, so that the picture is
// in memory once. Nothing when the reader cannot read an image.
std::optional<picture::Bitmap> readBitmap(QImageReader& reader);

// `image` as such a bitmap (24 bits, or 32 with an alpha channel). Errors of the pixel-store limit.
picture::Bitmap bitmapOfImage(const QImage& image);

}  // namespace imaging
