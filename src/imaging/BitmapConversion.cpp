#include "imaging/BitmapConversion.h"

#include <QImageIOHandler>
#include <QPixelFormat>

#include <cstdint>

#include "base/Exception.h"

namespace imaging {

namespace {

bool usesAlpha(QImage::Format format) { return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha; }

// Images are converted this many rows at a time where their format is not the bitmap's 32-bit
// pixels, so that no second whole image is made.
constexpr int kStripRows = 64;

// Rows [top, top + count) of `image` as 32-bit pixels, with alpha or without: the image's own rows
// where it has that format, else a converted copy of them kept in `strip`.
picture::Bitmap::Argb32Rows argbRows(const QImage& image, bool alpha, int top, int count, QImage& strip) {
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage* rows = &image;
    int first = top;
    if (image.format() != format) {
        strip = image.copy(0, top, image.width(), count).convertToFormat(format);
        if (strip.isNull()) throw base::EOutOfMemory("Not enough memory to copy the picture");
        rows = &strip;
        first = 0;
    }
    return {reinterpret_cast<const std::uint32_t*>(rows->constScanLine(first)), rows->bytesPerLine() / 4};
}

}  // namespace

picture::Bitmap bitmapOfImage(const QImage& image) {
    const bool alpha = image.hasAlphaChannel();
    QImage strip;
    return picture::Bitmap::fromArgb32(image.width(), image.height(), alpha, kStripRows,
                                       [&](int top, int count) { return argbRows(image, alpha, top, count, strip); });
}

std::optional<picture::Bitmap> readBitmap(QImageReader& reader) {
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) return std::nullopt;
    // A turn by a quarter swaps the sides of the picture that is read.
    const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
    if (turned) size.transpose();
    const QImage::Format format = reader.imageFormat();
    const bool alpha = usesAlpha(format);
    // The size has passed our own limit, which is the one that counts.
    reader.setAllocationLimit(0);
    QImage image;
    if ((format == QImage::Format_RGB32 || format == QImage::Format_ARGB32) &&
        reader.transformation() == QImageIOHandler::TransformationNone) {
        // Read straight into the bitmap's memory, which Qt fills when size and format match.
        picture::Bitmap bitmap =
            picture::Bitmap::fromArgb32InPlace(size.width(), size.height(), alpha, [&](std::uint8_t* memory) {
                QImage target(memory, size.width(), size.height(), size.width() * 4, format);
                if (!reader.read(&target)) return false;
                if (target.constBits() == memory) return true;
                // Qt read it into memory of its own after all, which the copy below takes from.
                image = target;
                return false;
            });
        if (!bitmap.empty()) return bitmap;
    } else {
        // The bitmap's memory is had before the image is read: this is where the pixel-store limit
        // refuses a huge picture, before any pixels are decoded.
        QImage strip;
        picture::Bitmap bitmap = picture::Bitmap::fromArgb32(
            size.width(), size.height(), alpha, kStripRows, [&](int top, int count) -> picture::Bitmap::Argb32Rows {
                if (top == 0) {
                    image = reader.read();
                    if (image.isNull() || image.size() != size || image.hasAlphaChannel() != alpha) return {};
                }
                return argbRows(image, alpha, top, count, strip);
            });
        if (!bitmap.empty()) return bitmap;
    }
    if (image.isNull()) return std::nullopt;
    return bitmapOfImage(image);
}

}  // namespace imaging
